#include "dsp/MeterProcessor.h"

#include <algorithm>
#include <cmath>

void MeterProcessor::prepare(double sampleRate)
{
    const double fs = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    window.assign(static_cast<std::size_t>(std::max(std::round(0.3 * fs), 1.0)), 0.0f);
    writeIndex = 0;
    sum = 0.0;
    passSum = 0.0;
    decayDbPerSample = 20.0 / fs;
    clipHoldLength = static_cast<std::int64_t>(std::round(2.0 * fs));
    peakDb = floorDb;
    rmsDb = floorDb;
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
    peakDb = floorDb;
    rmsDb = floorDb;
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
        // Up to the window's end; four partial sums and maxima keep the loop free
        // of one long chain of dependent additions.
        const int run = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count - i), length - writeIndex));
        const float* x = samples + i;
        float* w = squares + writeIndex;
        double added[4] = {}, removed[4] = {};
        float most[4] = {};
        int k = 0;
        for (; k + 4 <= run; k += 4)
            for (int j = 0; j < 4; ++j)
            {
                const float squared = x[k + j] * x[k + j];
                added[j] += static_cast<double>(squared);
                removed[j] += static_cast<double>(w[k + j]);
                w[k + j] = squared;
                most[j] = std::max(most[j], std::abs(x[k + j]));
            }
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

    const double blockPeakDb = largest > 0.000001f ? std::max(20.0 * std::log10(static_cast<double>(largest)), floorDb)
                                                   : floorDb;
    peakDb = std::max(blockPeakDb, std::max(peakDb - decayDbPerSample * count, floorDb));

    const double root = std::sqrt(std::max(sum, 0.0) / static_cast<double>(length));
    rmsDb = root > 0.000001 ? std::max(20.0 * std::log10(root), floorDb) : floorDb;

    const auto remaining = clipped ? clipHoldLength : std::max<std::int64_t>(clipHoldRemaining.load(std::memory_order_relaxed) - count, 0);
    clipHoldRemaining.store(remaining, std::memory_order_relaxed);
    clip.store(remaining > 0, std::memory_order_relaxed);
}
