#include "dsp/FirFilter.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace
{
// Samples between two copies of the history back to the front of its run.
constexpr std::uint32_t chunkLength = 4096;

// The history starts this many floats into an aligned allocation, so that the
// correlation window (one past the oldest tap) is 64-byte aligned whenever the
// write position has moved by multiples of 16 — as it does for the usual
// power-of-two device blocks — and the kernels can use aligned loads.
constexpr std::size_t historySkew = 15;

std::uint32_t padTaps(std::size_t count)
{
    return static_cast<std::uint32_t>((count + 15) / 16 * 16);
}

FirKernelFunction functionFor(FirFilter::Kernel kernel)
{
    switch (kernel)
    {
#if CORVANA_FIR_X86
        case FirFilter::Kernel::Sse2: return firKernelSse2;
        case FirFilter::Kernel::Avx2: return firKernelAvx2;
        case FirFilter::Kernel::Avx512: return firKernelAvx512;
#else
        case FirFilter::Kernel::Sse2:
        case FirFilter::Kernel::Avx2:
        case FirFilter::Kernel::Avx512: break;
#endif
        case FirFilter::Kernel::Scalar: break;
    }
    return firKernelScalar;
}
} // namespace

void firKernelScalar(const float* coefficients, unsigned taps, const float* window, float* out, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        float sum = 0.0f;
        for (unsigned j = 0; j < taps; ++j)
            sum += coefficients[j] * window[i + j];
        out[i] = sum;
    }
}

bool FirFilter::isKernelSupported(Kernel k)
{
    switch (k)
    {
        case Kernel::Scalar: return true;
#if CORVANA_FIR_X86
        case Kernel::Sse2: return __builtin_cpu_supports("sse2");
        case Kernel::Avx2: return cpuAllowsAvx2Fma();
        case Kernel::Avx512: return cpuAllowsAvx512();
#else
        case Kernel::Sse2:
        case Kernel::Avx2:
        case Kernel::Avx512: return false;
#endif
    }
    return false;
}

FirFilter::Kernel FirFilter::bestKernel()
{
    static const Kernel best = [] {
        for (Kernel k : {Kernel::Avx512, Kernel::Avx2, Kernel::Sse2})
            if (isKernelSupported(k))
                return k;
        return Kernel::Scalar;
    }();
    return best;
}

bool FirFilter::useKernel(Kernel k)
{
    if (!isKernelSupported(k))
        return false;
    kernel = k;
    kernelFunction = functionFor(k);
    return true;
}

FirFilter::FirFilter()
{
    useKernel(bestKernel());
}

void FirFilter::release()
{
    if (!isPrepared())
        return;
    coefficients = {1.0f};
    taps = AlignedFloats();
    history = AlignedFloats();
    tail = FirTail();
    paddedTaps = 0;
    historyLength = 0;
    writeIndex = 0;
}

void FirFilter::allocateFor(std::size_t count)
{
    const std::uint32_t padded = padTaps(count);
    const std::uint32_t length = padded + chunkLength + FirKernelOverread;
    AlignedFloats newTaps(padded);
    AlignedFloats newHistory(length, historySkew);
    taps = std::move(newTaps);
    history = std::move(newHistory);
    paddedTaps = padded;
    historyLength = length;
    writeIndex = padded;
}

void FirFilter::setCoefficients(const std::vector<float>& newCoefficients)
{
    if (newCoefficients.empty() || newCoefficients.size() > maxCoefficients)
        throw std::invalid_argument("FIR coefficient count must be between 1 and 4096.");
    for (float c : newCoefficients)
        if (!std::isfinite(c))
            throw std::invalid_argument("FIR coefficients must be finite numbers.");

    std::vector<float> copy(newCoefficients);
    const std::size_t count = copy.size();
    FirTail newTail;
    if (count >= std::max(partitionFrom, headLength + 1))
        newTail.prepare(copy.data(), count);
    const std::size_t direct = newTail.empty() ? count : headLength;
    allocateFor(direct);
    tail = std::move(newTail);
    coefficients = std::move(copy);

    // taps[paddedTaps - 1 - k] = h[k]: reversed so that the newest sample meets h[0].
    for (std::size_t k = 0; k < direct; ++k)
        taps[paddedTaps - 1 - k] = coefficients[k];
}

void FirFilter::setBypassed(bool shouldBypass)
{
    const float target = shouldBypass ? 1.0f : 0.0f;
    if (!configured)
    {
        bypassed = shouldBypass;
        mixCurrent = mixStart = mixTarget = target;
        crossfadeTotal = crossfadeRemaining = 0;
        configured = true;
        return;
    }
    if (shouldBypass == bypassed)
        return;
    bypassed = shouldBypass;
    mixStart = mixCurrent;
    mixTarget = target;
    crossfadeTotal = crossfadeRemaining = std::max<std::uint32_t>(crossfadeLength, 1);
}

void FirFilter::clearHistory()
{
    if (!isPrepared())
        return;
    std::memset(history.data(), 0, historyLength * sizeof(float));
    writeIndex = paddedTaps;
    tail.clear();
}

void FirFilter::reset()
{
    clearHistory();
    mixCurrent = mixStart = mixTarget = bypassed ? 1.0f : 0.0f;
    crossfadeTotal = crossfadeRemaining = 0;
    configured = false;
}

void FirFilter::processBlock(const float* in, float* out, unsigned n) noexcept
{
    if (in == nullptr || out == nullptr || n == 0)
        return;
    if (!isPrepared())
    {
        // Unity without buffers: filtered and dry are the same signal, so any fade is already over.
        std::memmove(out, in, n * sizeof(float));
        mixCurrent = mixStart = mixTarget;
        crossfadeRemaining = 0;
        return;
    }

    const std::uint32_t runEnd = paddedTaps + chunkLength;
    unsigned done = 0;
    while (done < n)
    {
        unsigned count = std::min<unsigned>(n - done, runEnd - writeIndex);
        bool wholeTick = false;
        if (!tail.empty())
        {
            // The run's end is always on a tick, so a tick's worth fits before it.
            wholeTick = tail.atTick() && count >= FirTail::tick;
            count = wholeTick ? FirTail::tick : std::min(count, tail.untilTick());
        }
        float* fresh = history.data() + writeIndex;
        // Copy first: out may alias in, and the dry signal is read back from here.
        std::memmove(fresh, in + done, count * sizeof(float));
        if (wholeTick)
            runTick(fresh, out + done);
        else
            runDirect(fresh, out + done, count);

        writeIndex += count;
        done += count;
        if (writeIndex == runEnd)
        {
            std::memcpy(history.data(), history.data() + runEnd - paddedTaps, paddedTaps * sizeof(float));
            writeIndex = paddedTaps;
        }
    }
}

void FirFilter::runTick(const float* fresh, float* y) noexcept
{
    if (crossfadeRemaining == 0 && mixCurrent == 1.0f)
    {
        // Bypassed: the tail still follows the input so that un-bypassing is seamless.
        tail.processTick(fresh, nullptr);
        std::memcpy(y, fresh, FirTail::tick * sizeof(float));
        return;
    }
    tail.processTick(fresh, y);
    mix(fresh, y, FirTail::tick);
}

void FirFilter::runDirect(const float* fresh, float* y, unsigned count) noexcept
{
    if (crossfadeRemaining == 0 && mixCurrent == 1.0f)
    {
        if (!tail.empty())
            tail.process(fresh, nullptr, count);
        std::memcpy(y, fresh, count * sizeof(float));
        return;
    }

    kernelFunction(taps.data(), paddedTaps, fresh - paddedTaps + 1, y, count);
    if (!tail.empty())
        tail.process(fresh, y, count);
    mix(fresh, y, count);
}

void FirFilter::mix(const float* fresh, float* y, unsigned count) noexcept
{
    if (crossfadeRemaining == 0 && mixCurrent == 0.0f)
        return;
    for (unsigned i = 0; i < count; ++i)
    {
        if (crossfadeRemaining > 0)
        {
            const float position = static_cast<float>(crossfadeTotal - crossfadeRemaining + 1)
                                   / static_cast<float>(crossfadeTotal);
            mixCurrent = mixStart + (mixTarget - mixStart) * position;
            if (--crossfadeRemaining == 0)
                mixCurrent = mixTarget;
        }
        // Exactly dry once fully bypassed; y + (x - y) need not round back to x.
        y[i] = mixCurrent == 1.0f ? fresh[i] : y[i] + mixCurrent * (fresh[i] - y[i]);
    }
}
