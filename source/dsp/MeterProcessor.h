#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

// Level meter of one channel: decaying peak, 300 ms RMS and a 2 s clip hold.
// One update per block.
class MeterProcessor
{
public:
    // Allocates the RMS window; call outside the audio path.
    void prepare(double sampleRate);
    void process(const float* samples, int count) noexcept;
    // Back to silence, including the RMS window, so old audio never reappears.
    void reset() noexcept;

    // Linear figures for the audio thread; decibels only where they are read,
    // so the callback computes no logarithm.
    double getPeakLevel() const noexcept { return peakLevel; }
    double getRmsLevel() const noexcept { return std::sqrt(meanSquare); }
    double getPeakDb() const noexcept { return levelToDb(peakLevel); }
    double getRmsDb() const noexcept { return levelToDb(getRmsLevel()); }
    static double levelToDb(double level) noexcept
    {
        return level > 0.000001 ? std::max(20.0 * std::log10(level), floorDb) : floorDb;
    }
    bool isClipping() const noexcept { return clip.load(std::memory_order_relaxed); }

    // From any thread: the clip indicator goes out until the next clipped block.
    void clearClip() noexcept
    {
        clipHoldRemaining.store(0, std::memory_order_relaxed);
        clip.store(false, std::memory_order_relaxed);
    }

    static constexpr double floorDb = -120.0;

private:
    std::vector<float> window; // squared samples
    std::size_t writeIndex = 0;
    double sum = 0.0;
    double passSum = 0.0; // squares written since the window last wrapped
    double decayDbPerSample = 0.0;
    std::int64_t clipHoldLength = 0;
    double peakLevel = 0.0;
    double meanSquare = 0.0;
    int decayCount = 0; // block length the decay factor is for
    double decayFactor = 1.0;
    // Atomic: the clip indicator is cleared from the message thread.
    std::atomic<std::int64_t> clipHoldRemaining { 0 };
    std::atomic<bool> clip { false };
    bool windowDirty = false;
};
