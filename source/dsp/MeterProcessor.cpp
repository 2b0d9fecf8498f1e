#include "dsp/MeterProcessor.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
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

void MeterProcessor::process(const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0 || window.empty())
        return;

    const std::size_t length = window.size();
    float* const squares = window.data();
    float largest = 0.0f;
    for (int i = 0; i < count;)
    {
        // Up to the window's end, four samples at a time: partial sums and maxima
        // keep the loop free of one long chain of dependent additions.
        const int run = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count - i), length - writeIndex));
        // The window is the meter's own: never the samples.
        const float* __restrict x = samples + i;
        float* __restrict w = squares + writeIndex;
        double added[4] = {}, removed[4] = {};
        float most[4] = {};
        int k = 0;
#if defined(__SSE2__)
        {
            const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            __m128d addedLow = _mm_setzero_pd(), addedHigh = _mm_setzero_pd();
            __m128d removedLow = _mm_setzero_pd(), removedHigh = _mm_setzero_pd();
            __m128 mostSoFar = _mm_setzero_ps();
            for (; k + 4 <= run; k += 4)
            {
                const __m128 v = _mm_loadu_ps(x + k);
                const __m128 squared = _mm_mul_ps(v, v);
                const __m128 old = _mm_loadu_ps(w + k);
                _mm_storeu_ps(w + k, squared);
                addedLow = _mm_add_pd(addedLow, _mm_cvtps_pd(squared));
                addedHigh = _mm_add_pd(addedHigh, _mm_cvtps_pd(_mm_movehl_ps(squared, squared)));
                removedLow = _mm_add_pd(removedLow, _mm_cvtps_pd(old));
                removedHigh = _mm_add_pd(removedHigh, _mm_cvtps_pd(_mm_movehl_ps(old, old)));
                // A NaN sample leaves the maximum as it was, as std::max does.
                mostSoFar = _mm_max_ps(_mm_and_ps(v, magnitudeMask), mostSoFar);
            }
            _mm_storeu_pd(added, addedLow);
            _mm_storeu_pd(added + 2, addedHigh);
            _mm_storeu_pd(removed, removedLow);
            _mm_storeu_pd(removed + 2, removedHigh);
            _mm_storeu_ps(most, mostSoFar);
        }
#endif
        for (; k < run; ++k)
        {
            const float squared = x[k] * x[k];
            added[0] += static_cast<double>(squared);
            removed[0] += static_cast<double>(w[k]);
            w[k] = squared;
            most[0] = std::max(most[0], std::abs(x[k]));
        }
        const double blockSquares = (added[0] + added[1]) + (added[2] + added[3]);
        sum += blockSquares - ((removed[0] + removed[1]) + (removed[2] + removed[3]));
        passSum += blockSquares;
        largest = std::max(largest, std::max(std::max(most[0], most[1]), std::max(most[2], most[3])));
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
