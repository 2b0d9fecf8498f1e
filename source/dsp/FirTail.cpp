#include "dsp/FirTail.h"

#include "dsp/simd/FirKernels.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

struct FirFftPlan
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

namespace
{
// Partition sizes of the levels; each later one starts at twice its size.
constexpr std::array<unsigned, 2> partitions{FirTail::tick, FirTail::largestPartition};
// Input and output rings: a power of two that holds two of the largest
// partitions and the output computed one tick ahead of them.
constexpr std::uint32_t ringLength = 2048;
static_assert(ringLength >= 2 * partitions.back() + FirTail::tick && ringLength % partitions.back() == 0);

// Every partition is a multiple of the vector loops' 32 bins.
static_assert(FirTail::tick % 32 == 0);

// Plans measured once per process: much faster transforms at these small
// sizes than estimated ones, for a fraction of a second when the first long
// filter is loaded.
constexpr unsigned planFlags = FFTW_MEASURE;

// FFTW's planner is not thread-safe; plans are shared by every filter and
// kept for the life of the process. Executing a plan on other arrays of the
// same alignment is safe from any thread.
const FirFftPlan* planFor(unsigned size)
{
    static std::mutex mutex;
    // Never destroyed: filters may still run while statics go at exit.
    static auto* const plans = new std::map<unsigned, std::unique_ptr<FirFftPlan>>();
    const std::lock_guard lock(mutex);
    auto& slot = (*plans)[size];
    if (!slot)
    {
        AlignedFloats real(size), complex(size + 2);
        auto* bins = reinterpret_cast<fftwf_complex*>(complex.data());
        auto plan = std::make_unique<FirFftPlan>();
        plan->forward = fftwf_plan_dft_r2c_1d(static_cast<int>(size), real.data(), bins, planFlags);
        plan->inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(size), bins, real.data(),
                                              planFlags | FFTW_DESTROY_INPUT);
        if (plan->forward == nullptr || plan->inverse == nullptr)
            throw std::bad_alloc();
        slot = std::move(plan);
    }
    return slot.get();
}

struct SpectrumKernels
{
    FirSpectrumFunction multiply = firSpectrumScalar;
    FirSplitFunction split = firSplitScalar;
    FirPackFunction pack = firPackScalar;
};

const SpectrumKernels& kernels()
{
    static const SpectrumKernels best = [] {
        SpectrumKernels k;
#if CORVANA_FIR_X86
        if (__builtin_cpu_supports("avx512f"))
            k = {firSpectrumAvx512, firSplitAvx512, firPackAvx512};
        else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            k = {firSpectrumAvx2, firSplitAvx2, firPackAvx2};
#endif
        return k;
    }();
    return best;
}

// FFTW's partition + 1 bins to split runs of `bins` = partition, Nyquist in im[0].
void splitSpectrum(const float* packed, float* re, unsigned bins) noexcept
{
    kernels().split(packed, re, re + bins, bins);
    re[bins] = packed[2 * bins];
}

void packSpectrum(const float* re, float* packed, unsigned bins) noexcept
{
    kernels().pack(re, re + bins, packed, bins);
    packed[1] = 0.0f;
    packed[2 * bins] = re[bins];
    packed[2 * bins + 1] = 0.0f;
}
} // namespace

void firSplitScalar(const float* packed, float* re, float* im, unsigned bins)
{
    for (unsigned k = 0; k < bins; ++k)
    {
        re[k] = packed[2 * k];
        im[k] = packed[2 * k + 1];
    }
}

void firPackScalar(const float* re, const float* im, float* packed, unsigned bins)
{
    for (unsigned k = 0; k < bins; ++k)
    {
        packed[2 * k] = re[k];
        packed[2 * k + 1] = im[k];
    }
}

void firSpectrumScalar(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins)
{
    for (unsigned p = 0; p < pairs; ++p)
    {
        const float* x = a[p];
        const float* y = b[p];
        for (unsigned k = 0; k < bins; ++k)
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
        const std::size_t begin = i == 0 ? tick : 2 * std::size_t{partition};
        const std::size_t end = i + 1 < partitions.size() ? std::min<std::size_t>(count, 2 * partitions[i + 1]) : count;
        if (end <= begin)
            break;

        Level level;
        level.partition = partition;
        level.ratio = partition / tick;
        level.lag = i == 0 ? 1 : 2;
        level.segments = static_cast<unsigned>((end - begin + partition - 1) / partition);
        level.bins = partition;
        level.step = 0;
        level.plan = planFor(2 * partition);
        const std::size_t spectrumFloats = 2 * std::size_t{level.bins};
        level.spectra = AlignedFloats(level.segments * spectrumFloats);
        level.delayLine = AlignedFloats(level.segments * spectrumFloats);
        level.accumulator = AlignedFloats(spectrumFloats);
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
            fftwf_execute_dft_r2c(level.plan->forward, level.time.data(),
                                  reinterpret_cast<fftwf_complex*>(level.packed.data()));
            splitSpectrum(level.packed.data(), level.spectra.data() + s * spectrumFloats, level.bins);
        }
        std::fill(level.time.data(), level.time.data() + 2 * partition, 0.0f);
        made.push_back(std::move(level));
    }

    levels = std::move(made);
    input = AlignedFloats(levels.empty() ? 0 : 2 * ringLength);
    output = AlignedFloats(levels.empty() ? 0 : ringLength);
    clock = 0;
    phase = 0;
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
}

void FirTail::process(const float* x, float* y, unsigned count) noexcept
{
    float* pending = output.data() + clock;
    // Never across the ring's end: clock stops at every half tick.
    std::memcpy(input.data() + clock, x, count * sizeof(float));
    std::memcpy(input.data() + ringLength + clock, x, count * sizeof(float));
    if (y != nullptr)
        for (unsigned i = 0; i < count; ++i)
            y[i] += pending[i];
    std::memset(pending, 0, count * sizeof(float));
    clock = (clock + count) & (ringLength - 1);
    phase += count;
    if (phase == tick / 2)
        runLevels(1, clock - tick / 2);
    else if (phase == tick)
    {
        phase = 0;
        runLevels(0, clock);
    }
}

void FirTail::forward(Level& level, std::uint32_t boundary) noexcept
{
    // The latest two partitions of input, oldest first, straight from the
    // doubled ring (starting on a tick, so as aligned as the plan's arrays).
    const unsigned size = 2 * level.partition;
    const std::uint32_t start = (boundary + ringLength - size) & (ringLength - 1);
    fftwf_execute_dft_r2c(level.plan->forward, input.data() + start,
                          reinterpret_cast<fftwf_complex*>(level.packed.data()));

    level.newest = level.newest + 1 == level.segments ? 0 : level.newest + 1;
    splitSpectrum(level.packed.data(), level.delayLine.data() + std::size_t{level.newest} * 2 * level.bins,
                  level.bins);
    std::memset(level.accumulator.data(), 0, level.accumulator.size() * sizeof(float));
}

void FirTail::inverse(Level& level, std::uint32_t at) noexcept
{
    float* packed = level.packed.data();
    packSpectrum(level.accumulator.data(), packed, level.bins);
    fftwf_execute_dft_c2r(level.plan->inverse, reinterpret_cast<fftwf_complex*>(packed), level.time.data());
    // Overlap-save: the second half is the convolution of the newest partition.
    const float* result = level.time.data() + level.partition;
    float* target = output.data() + at;
    for (unsigned i = 0; i < level.partition; ++i)
        target[i] += result[i];
}

void FirTail::runLevels(std::size_t which, std::uint32_t boundary) noexcept
{
    boundary &= ringLength - 1;
    const FirSpectrumFunction multiply = kernels().multiply;
    // Filled up to `pairs` below; left uninitialised, as clearing them costs more than the products.
    std::array<const float*, 64> taps;
    std::array<const float*, 64> windows;
    for (std::size_t l = which; l < levels.size() && (which > 0 || l == 0); ++l)
    {
        Level& level = levels[l];
        const unsigned step = level.step;
        level.step = level.step + 1 == level.ratio ? 0 : level.step + 1;
        if (step == 0)
            forward(level, boundary);

        // This tick's share of the partitions, all in before the inverse; with
        // three or more ticks the ones in between take them, away from the transforms.
        const unsigned first = level.ratio >= 3 ? 1 : 0;
        const unsigned spread = level.ratio >= 3 ? level.ratio - 2 : level.ratio;
        const unsigned from = step < first ? 0 : std::min(step - first, spread) * level.segments / spread;
        const unsigned to = step < first ? 0 : std::min(step - first + 1, spread) * level.segments / spread;
        const std::size_t stride = 2 * std::size_t{level.bins};
        unsigned pairs = 0;
        for (unsigned s = from; s < to; ++s)
        {
            const unsigned slot = (level.newest + level.segments - s) % level.segments;
            taps[pairs] = level.spectra.data() + s * stride;
            windows[pairs] = level.delayLine.data() + slot * stride;
            ++pairs;
        }
        float* const acc = level.accumulator.data();
        if (pairs > 0 && acc != nullptr)
        {
            // DC and Nyquist are real: a product each, not a complex one.
            float dc = acc[0], nyquist = acc[level.bins];
            for (unsigned p = 0; p < pairs; ++p)
            {
                dc += taps[p][0] * windows[p][0];
                nyquist += taps[p][level.bins] * windows[p][level.bins];
            }
            multiply(taps.data(), windows.data(), pairs, acc, level.bins);
            acc[0] = dc;
            acc[level.bins] = nyquist;
        }

        if (step + 1 == level.ratio)
        {
            // The block that starts at this tick (first level) or the next.
            const std::uint32_t at = level.lag == 1 ? boundary : (boundary + tick) & (ringLength - 1);
            inverse(level, at);
        }
    }
}
