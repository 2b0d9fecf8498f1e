#include "dsp/MeterProcessor.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

void MeterProcessor::prepare(double sampleRate)
{
    const double fs = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    window.assign(static_cast<std::size_t>(std::max(std::round(0.3 * fs), 1.0)), 0.0f);
    writeIndex = 0;
    sum = 0.0;
    passSum = 0.0;
    decayDbPerSample = 20.0 / fs;
    clipHoldLength = static_cast<std::int64_t>(std::round(2.0 * fs));
    peakLevel = 0.0;
    meanSquare = 0.0;
    decayCount = 0;
    decayFactor = 1.0;
    clearClip();
    windowDirty = false;
}

void MeterProcessor::reset() noexcept
{
    // Repeated resets (a channel without signal is reset every block) stay cheap.
    if (windowDirty)
    {
        std::fill(window.begin(), window.end(), 0.0f);
        windowDirty = false;
    }
    writeIndex = 0;
    sum = 0.0;
    passSum = 0.0;
    peakLevel = 0.0;
    meanSquare = 0.0;
    clearClip();
}

namespace
{
// One run of samples against the same stretch of the squares window: the
// squares written over it, the sum of the new squares, of the ones they
// replace, and the largest magnitude. Partial sums and maxima keep the loops
// free of one long chain of dependent additions. A NaN sample leaves the
// maximum as it was, as std::max does.
struct Run
{
    double added = 0.0;
    double removed = 0.0;
    float most = 0.0f;
};

void finishRun(const float* x, float* w, int k, int count, Run& r) noexcept
{
    for (; k < count; ++k)
    {
        const float squared = x[k] * x[k];
        r.added += static_cast<double>(squared);
        r.removed += static_cast<double>(w[k]);
        w[k] = squared;
        r.most = std::max(r.most, std::abs(x[k]));
    }
}

Run runPortable(const float* __restrict x, float* __restrict w, int count) noexcept
{
    Run r;
    int k = 0;
#if defined(__SSE2__)
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128d addedLow = _mm_setzero_pd(), addedHigh = _mm_setzero_pd();
    __m128d removedLow = _mm_setzero_pd(), removedHigh = _mm_setzero_pd();
    __m128 mostSoFar = _mm_setzero_ps();
    for (; k + 4 <= count; k += 4)
    {
        const __m128 v = _mm_loadu_ps(x + k);
        const __m128 squared = _mm_mul_ps(v, v);
        const __m128 old = _mm_loadu_ps(w + k);
        _mm_storeu_ps(w + k, squared);
        addedLow = _mm_add_pd(addedLow, _mm_cvtps_pd(squared));
        addedHigh = _mm_add_pd(addedHigh, _mm_cvtps_pd(_mm_movehl_ps(squared, squared)));
        removedLow = _mm_add_pd(removedLow, _mm_cvtps_pd(old));
        removedHigh = _mm_add_pd(removedHigh, _mm_cvtps_pd(_mm_movehl_ps(old, old)));
        mostSoFar = _mm_max_ps(_mm_and_ps(v, magnitudeMask), mostSoFar);
    }
    double parts[2];
    _mm_storeu_pd(parts, _mm_add_pd(addedLow, addedHigh));
    r.added = parts[0] + parts[1];
    _mm_storeu_pd(parts, _mm_add_pd(removedLow, removedHigh));
    r.removed = parts[0] + parts[1];
    float most[4];
    _mm_storeu_ps(most, mostSoFar);
    r.most = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
#endif
    finishRun(x, w, k, count, r);
    return r;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) Run runAvx2(const float* __restrict x, float* __restrict w, int count) noexcept
{
    Run r;
    int k = 0;
    const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256d addedLow = _mm256_setzero_pd(), addedHigh = _mm256_setzero_pd();
    __m256d removedLow = _mm256_setzero_pd(), removedHigh = _mm256_setzero_pd();
    __m256 mostSoFar = _mm256_setzero_ps();
    for (; k + 8 <= count; k += 8)
    {
        const __m256 v = _mm256_loadu_ps(x + k);
        const __m256 squared = _mm256_mul_ps(v, v);
        const __m256 old = _mm256_loadu_ps(w + k);
        _mm256_storeu_ps(w + k, squared);
        addedLow = _mm256_add_pd(addedLow, _mm256_cvtps_pd(_mm256_castps256_ps128(squared)));
        addedHigh = _mm256_add_pd(addedHigh, _mm256_cvtps_pd(_mm256_extractf128_ps(squared, 1)));
        removedLow = _mm256_add_pd(removedLow, _mm256_cvtps_pd(_mm256_castps256_ps128(old)));
        removedHigh = _mm256_add_pd(removedHigh, _mm256_cvtps_pd(_mm256_extractf128_ps(old, 1)));
        mostSoFar = _mm256_max_ps(_mm256_and_ps(v, magnitudeMask), mostSoFar);
    }
    double parts[4];
    _mm256_storeu_pd(parts, _mm256_add_pd(addedLow, addedHigh));
    r.added = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    _mm256_storeu_pd(parts, _mm256_add_pd(removedLow, removedHigh));
    r.removed = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    float most[8];
    _mm256_storeu_ps(most, mostSoFar);
    for (float m : most)
        r.most = std::max(r.most, m);
    _mm256_zeroupper();
    finishRun(x, w, k, count, r);
    return r;
}
#endif

using RunKernel = Run (*)(const float* __restrict, float* __restrict, int) noexcept;

RunKernel chooseRunKernel() noexcept
{
#if defined(__x86_64__)
    if (cpuAllowsAvx2())
        return runAvx2;
#endif
    return runPortable;
}

const RunKernel runKernel = chooseRunKernel();
} // namespace

void MeterProcessor::process(const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0 || window.empty())
        return;

    const std::size_t length = window.size();
    float* const squares = window.data();
    float largest = 0.0f;
    for (int i = 0; i < count;)
    {
        // Up to the window's end. The window is the meter's own: never the samples.
        const int run = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count - i), length - writeIndex));
        const Run r = runKernel(samples + i, squares + writeIndex, run);
        sum += r.added - r.removed;
        passSum += r.added;
        largest = std::max(largest, r.most);
        i += run;
        writeIndex += static_cast<std::size_t>(run);
        if (writeIndex == length)
        {
            // Once per window the running sum restarts from the window's own
            // contents, so rounding (or a passing NaN) cannot linger; summed as
            // they were written, not in one burst that would spike the callback.
            writeIndex = 0;
            sum = passSum;
            passSum = 0.0;
        }
    }
    const bool clipped = largest >= 1.0f;
    windowDirty = true;

    // The peak falls by decayDbPerSample: a factor that depends only on the
    // block length, which hardly ever changes.
    if (count != decayCount)
    {
        decayCount = count;
        decayFactor = std::pow(10.0, -decayDbPerSample * count / 20.0);
    }
    peakLevel = std::max(static_cast<double>(largest), peakLevel * decayFactor);
    meanSquare = std::max(sum, 0.0) / static_cast<double>(length);

    const auto remaining = clipped ? clipHoldLength : std::max<std::int64_t>(clipHoldRemaining.load(std::memory_order_relaxed) - count, 0);
    clipHoldRemaining.store(remaining, std::memory_order_relaxed);
    clip.store(remaining > 0, std::memory_order_relaxed);
}
