#include "dsp/FirTail.h"
#include "dsp/CpuFeatures.h"

#include "dsp/simd/FirKernels.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

// Complex transforms of `half` points for real signals of twice that, and
// the twiddles that unfold them.
struct FirFftPlan
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    // Used instead of the FFTW plans where set: faster at this size than
    // FFTW's own vector code, which stops at 256 bits.
    void (*forwardKernel)(const float* in, float* out) = nullptr;
    void (*inverseKernel)(const float* in, float* out) = nullptr;
    // The real transforms whole, unfold and fold included, where set.
    void (*realForward)(const float* x, const float* twiddles, float* spectrum) = nullptr;
    void (*realInverse)(const float* spectrum, const float* twiddles, float* x) = nullptr;

    void runForward(const float* in, float* out) const noexcept
    {
        if (forwardKernel != nullptr)
            forwardKernel(in, out);
        else
            fftwf_execute_dft(forward, reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)),
                              reinterpret_cast<fftwf_complex*>(out));
    }
    void runInverse(const float* in, float* out) const noexcept
    {
        if (inverseKernel != nullptr)
            inverseKernel(in, out);
        else
            fftwf_execute_dft(inverse, reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)),
                              reinterpret_cast<fftwf_complex*>(out));
    }
    AlignedFloats twiddles; // cos run, sin run of 2πk / (2·half)
};

namespace
{
// Partition sizes of the levels; each later one starts at twice its size.
constexpr std::array<unsigned, 2> partitions{FirTail::tick, FirTail::largestPartition};
// Input and output rings: a power of two that holds two of the largest
// partitions and the output computed one tick ahead of them.
constexpr std::uint32_t ringLength = 2048;
static_assert(ringLength >= 2 * partitions.back() + FirTail::tick && ringLength % partitions.back() == 0);
// One later level, which writes the output ring instead of adding to it.
static_assert(partitions.size() == 2);

// Every partition is a multiple of the vector loops' 32 bins.
static_assert(FirTail::tick % 32 == 0);

// Estimated plans: measuring would cost a whole-process render more than it saves.
constexpr unsigned planFlags = FFTW_ESTIMATE;

// FFTW's planner is not thread-safe; plans are shared by every filter and
// kept for the life of the process. Executing a plan on other arrays of the
// same alignment is safe from any thread. A real transform is a complex one
// of half the points plus an unfold: FFTW's complex transforms are fully
// vectorised at these sizes, its real ones much less so.
const FirFftPlan* planFor(unsigned half)
{
    static std::mutex mutex;
    // Never destroyed: filters may still run while statics go at exit.
    static auto* const plans = new std::map<unsigned, std::unique_ptr<FirFftPlan>>();
    const std::lock_guard lock(mutex);
    auto& slot = (*plans)[half];
    if (!slot)
    {
        AlignedFloats a(2 * std::size_t{half}), b(2 * std::size_t{half});
        auto* x = reinterpret_cast<fftwf_complex*>(a.data());
        auto* y = reinterpret_cast<fftwf_complex*>(b.data());
        auto plan = std::make_unique<FirFftPlan>();
        const int n = static_cast<int>(half);
        plan->forward = fftwf_plan_dft_1d(n, x, y, FFTW_FORWARD, planFlags);
        plan->inverse = fftwf_plan_dft_1d(n, y, x, FFTW_BACKWARD, planFlags);
        if (plan->forward == nullptr || plan->inverse == nullptr)
            throw std::bad_alloc();
#if CORVANA_FIR_X86
        if (half == 64 && cpuAllowsAvx512())
        {
            plan->forwardKernel = firFft64ForwardAvx512;
            plan->inverseKernel = firFft64BackwardAvx512;
            plan->realForward = firRealForward64Avx512;
            plan->realInverse = firRealInverse64Avx512;
        }
        else if (half == 256 && cpuAllowsAvx512())
        {
            plan->forwardKernel = firFft256ForwardAvx512;
            plan->inverseKernel = firFft256BackwardAvx512;
        }
#endif
        plan->twiddles = AlignedFloats(2 * std::size_t{half});
        for (unsigned k = 0; k < half; ++k)
        {
            const double angle = 3.14159265358979323846 * k / half;
            plan->twiddles[k] = static_cast<float>(std::cos(angle));
            plan->twiddles[half + k] = static_cast<float>(std::sin(angle));
        }
        slot = std::move(plan);
    }
    return slot.get();
}

struct SpectrumKernels
{
    FirSpectrumFunction multiply = firSpectrumScalar;
    FirUnfoldFunction unfold = firUnfoldScalar;
    FirFoldFunction fold = firFoldScalar;
};

const SpectrumKernels& kernels()
{
    static const SpectrumKernels best = [] {
        SpectrumKernels k;
#if CORVANA_FIR_X86
        if (cpuAllowsAvx512())
            k = {firSpectrumAvx512, firUnfoldAvx512, firFoldAvx512};
        else if (cpuAllowsAvx2Fma())
            k = {firSpectrumAvx2, firUnfoldAvx2, firFoldAvx2};
#endif
        return k;
    }();
    return best;
}

// Forward transform of 2·half real samples (64-byte aligned) into a split spectrum.
void transform(const FirFftPlan& plan, const float* x, float* bins, float* spectrum, unsigned half) noexcept
{
    if (plan.realForward != nullptr)
    {
        plan.realForward(x, plan.twiddles.data(), spectrum);
        return;
    }
    plan.runForward(x, bins);
    bins[2 * half] = bins[0];
    bins[2 * half + 1] = bins[1];
    kernels().unfold(bins, plan.twiddles.data(), spectrum, half);
}
} // namespace

void firUnfoldScalar(const float* z, const float* twiddles, float* spectrum, unsigned half)
{
    float* re = spectrum;
    float* im = spectrum + half;
    for (unsigned k = 1; k < half; ++k)
    {
        const float zr = z[2 * k], zi = z[2 * k + 1], mr = z[2 * (half - k)], mi = z[2 * (half - k) + 1];
        const float c = twiddles[k], t = twiddles[half + k];
        const float ar = zr + mr, ai = zi - mi, br = zr - mr, bi = zi + mi;
        re[k] = 0.5f * (ar + c * bi - t * br);
        im[k] = 0.5f * (ai - c * br - t * bi);
    }
    re[0] = z[0] + z[1];
    im[0] = z[0] - z[1];
}

void firFoldScalar(const float* spectrum, const float* twiddles, float* z, unsigned half)
{
    const float* re = spectrum;
    const float* im = spectrum + half;
    for (unsigned k = 1; k < half; ++k)
    {
        const float xr = re[k], xi = im[k], mr = re[half - k], mi = im[half - k];
        const float c = twiddles[k], t = twiddles[half + k];
        const float ar = xr + mr, ai = xi - mi, br = xr - mr, bi = xi + mi;
        z[2 * k] = ar - c * bi - t * br;
        z[2 * k + 1] = ai + c * br - t * bi;
    }
    z[0] = re[0] + im[0];
    z[1] = re[0] - im[0];
}

void firSpectrumScalar(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                       bool accumulate)
{
    if (!accumulate)
        std::fill(acc, acc + 2 * std::size_t{bins}, 0.0f);
    for (unsigned p = 0; p < pairs; ++p)
    {
        const float* x = a[p];
        const float* y = b[p];
        // DC and Nyquist are real: a product each, not a complex one.
        acc[0] += x[0] * y[0];
        acc[bins] += x[bins] * y[bins];
        for (unsigned k = 1; k < bins; ++k)
        {
            acc[k] += x[k] * y[k] - x[bins + k] * y[bins + k];
            acc[bins + k] += x[k] * y[bins + k] + x[bins + k] * y[k];
        }
    }
}

void FirTail::prepare(const float* coefficients, std::size_t count)
{
    std::vector<Level> made;
    for (std::size_t i = 0; i < partitions.size(); ++i)
    {
        const unsigned partition = partitions[i];
        const std::size_t begin = i == 0 ? 0 : 2 * std::size_t{partition};
        const std::size_t end = i + 1 < partitions.size() ? std::min<std::size_t>(count, 2 * partitions[i + 1]) : count;
        if (end <= begin)
            break;

        Level level;
        level.partition = partition;
        level.ratio = partition / tick;
        level.segments = static_cast<unsigned>((end - begin + partition - 1) / partition);
        level.bins = partition;
        level.step = 0;
        level.plan = planFor(partition);
        const std::size_t spectrumFloats = 2 * std::size_t{level.bins};
        level.spectra = AlignedFloats(level.segments * spectrumFloats);
        level.delayLine = AlignedFloats(level.segments * spectrumFloats);
        // Read 16 floats past its end by the fold.
        level.accumulator = AlignedFloats(spectrumFloats + 16);
        level.time = AlignedFloats(2 * std::size_t{partition});
        level.packed = AlignedFloats(2 * std::size_t{level.bins} + 2);

        // Each partition zero-padded to the transform size; the inverse's 1 / size goes in here.
        const float scale = 1.0f / static_cast<float>(2 * partition);
        for (unsigned s = 0; s < level.segments; ++s)
        {
            const std::size_t from = begin + std::size_t{s} * partition;
            const std::size_t taps = std::min<std::size_t>(partition, end - from);
            std::fill(level.time.data(), level.time.data() + 2 * partition, 0.0f);
            for (std::size_t k = 0; k < taps; ++k)
                level.time[k] = coefficients[from + k] * scale;
            transform(*level.plan, level.time.data(), level.packed.data(), level.spectra.data() + s * spectrumFloats,
                      partition);
        }
        std::fill(level.time.data(), level.time.data() + 2 * partition, 0.0f);
        made.push_back(std::move(level));
    }

    levels = std::move(made);
    input = AlignedFloats(levels.empty() ? 0 : 2 * ringLength);
    output = AlignedFloats(levels.empty() ? 0 : ringLength);
    clock = 0;
    phase = 0;
    headPending = true;
}

void FirTail::clear() noexcept
{
    for (auto& level : levels)
    {
        std::memset(level.delayLine.data(), 0, level.delayLine.size() * sizeof(float));
        std::memset(level.accumulator.data(), 0, level.accumulator.size() * sizeof(float));
        level.step = 0;
        level.newest = 0;
    }
    if (!levels.empty())
    {
        std::memset(input.data(), 0, 2 * ringLength * sizeof(float));
        std::memset(output.data(), 0, ringLength * sizeof(float));
    }
    clock = 0;
    phase = 0;
    // Nothing in the accumulator yet: a zero block is as good as a pending one.
    headPending = true;
}

void FirTail::process(const float* x, float* y, unsigned count) noexcept
{
    Level& first = levels.front();
    float* pending = output.data() + clock;
    if (headPending)
    {
        // The tick arrives piecemeal: the owner runs the head in direct form,
        // so the rest of the first level is complete.
        headPending = false;
        const float* result = inverse(first);
        if (levels.size() > 1)
            for (unsigned i = 0; i < tick; ++i)
                pending[i] += result[i];
        else
            std::memcpy(pending, result, tick * sizeof(float));
    }
    // Never across the ring's end: clock stops at every half tick.
    std::memcpy(input.data() + clock, x, count * sizeof(float));
    std::memcpy(input.data() + ringLength + clock, x, count * sizeof(float));
    if (y != nullptr)
        for (unsigned i = 0; i < count; ++i)
            y[i] += pending[i];
    clock = (clock + count) & (ringLength - 1);
    phase += count;
    if (phase == tick / 2)
        runLevels(1, clock - tick / 2);
    else if (phase == tick)
    {
        phase = 0;
        forward(first, clock);
        runLevels(0, clock);
    }
}

void FirTail::processTick(const float* x, float* y) noexcept
{
    Level& first = levels.front();
    const std::uint32_t start = clock;
    std::memcpy(input.data() + start, x, tick * sizeof(float));
    std::memcpy(input.data() + ringLength + start, x, tick * sizeof(float));
    // The later levels' half-tick work reads only input from before this tick
    // and writes only output after it, so it may as well come first.
    runLevels(1, start);
    clock = (start + tick) & (ringLength - 1);

    forward(first, clock);
    if (y != nullptr)
    {
        // The head's product with the window just completed finishes this tick's block.
        multiply(first, 0, 1, 0, headPending);
        const float* result = inverse(first);
        const float* later = output.data() + start;
        if (levels.size() > 1)
            for (unsigned i = 0; i < tick; ++i)
                y[i] = result[i] + later[i];
        else
            std::memcpy(y, result, tick * sizeof(float));
    }
    runLevels(0, clock);
}

void FirTail::forward(Level& level, std::uint32_t boundary) noexcept
{
    // The latest two partitions of input, oldest first, straight from the
    // doubled ring (starting on a tick, so as aligned as the plan's arrays).
    const unsigned size = 2 * level.partition;
    const std::uint32_t start = (boundary + ringLength - size) & (ringLength - 1);
    level.newest = level.newest + 1 == level.segments ? 0 : level.newest + 1;
    transform(*level.plan, input.data() + start, level.packed.data(),
              level.delayLine.data() + std::size_t{level.newest} * 2 * level.bins, level.partition);
}

const float* FirTail::inverse(Level& level) noexcept
{
    const FirFftPlan& plan = *level.plan;
    if (plan.realInverse != nullptr)
        plan.realInverse(level.accumulator.data(), plan.twiddles.data(), level.time.data());
    else
    {
        float* packed = level.packed.data();
        kernels().fold(level.accumulator.data(), plan.twiddles.data(), packed, level.partition);
        plan.runInverse(packed, level.time.data());
    }
    // Overlap-save: the second half is the convolution of the newest partition.
    return level.time.data() + level.partition;
}

void FirTail::multiply(Level& level, unsigned from, unsigned to, unsigned newestSegment, bool accumulate) noexcept
{
    // Filled up to `pairs` below; left uninitialised, as clearing them costs more than the products.
    std::array<const float*, 64> taps;
    std::array<const float*, 64> windows;
    const std::size_t stride = 2 * std::size_t{level.bins};
    // Segment s meets the window s - newestSegment partitions older than the newest.
    unsigned slot = level.newest + newestSegment + level.segments - from;
    if (slot >= level.segments)
        slot -= level.segments;
    unsigned pairs = 0;
    for (unsigned s = from; s < to; ++s)
    {
        taps[pairs] = level.spectra.data() + s * stride;
        windows[pairs] = level.delayLine.data() + slot * stride;
        slot = slot == 0 ? level.segments - 1 : slot - 1;
        ++pairs;
    }
    if (pairs > 0)
        kernels().multiply(taps.data(), windows.data(), pairs, level.accumulator.data(), level.bins, accumulate);
}

void FirTail::runLevels(std::size_t which, std::uint32_t boundary) noexcept
{
    boundary &= ringLength - 1;
    if (which == 0)
    {
        // The next block's products for every partition but the head, a tick ahead.
        Level& first = levels.front();
        multiply(first, 1, first.segments, 1, false);
        headPending = true;
        return;
    }
    for (std::size_t l = 1; l < levels.size(); ++l)
    {
        Level& level = levels[l];
        const unsigned step = level.step;
        level.step = level.step + 1 == level.ratio ? 0 : level.step + 1;
        if (step == 0)
            forward(level, boundary);

        // This tick's share of the partitions, all in before the inverse; with
        // three or more ticks the ones in between take them, away from the transforms.
        const unsigned firstStep = level.ratio >= 3 ? 1 : 0;
        const unsigned spread = level.ratio >= 3 ? level.ratio - 2 : level.ratio;
        const unsigned from = step < firstStep ? 0 : std::min(step - firstStep, spread) * level.segments / spread;
        const unsigned to = step < firstStep ? 0 : std::min(step - firstStep + 1, spread) * level.segments / spread;
        if (from < to)
            multiply(level, from, to, 0, from > 0);

        if (step + 1 == level.ratio)
        {
            // The block that starts at the next tick. This level is the first
            // to reach it, so it writes instead of adding to a cleared ring.
            const float* result = inverse(level);
            std::memcpy(output.data() + ((boundary + tick) & (ringLength - 1)), result,
                        level.partition * sizeof(float));
        }
    }
}
