#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace speaker
{
// The bridge between the capture thread and the audio thread: a preallocated
// stereo ring written by one producer and read by one consumer, which follows
// the producer's clock by a small, bounded resampling.
class CaptureRing
{
public:
    static constexpr std::int64_t kCapacity = 1 << 18;

    CaptureRing();

    // Message thread: a fresh capture, or a new device setup on a running one.
    void reset(double captureRate, double outputRate, int blockSize) noexcept;
    void retarget(double outputRate, int blockSize) noexcept;
    void clear() noexcept;
    void setActive(bool isActive) noexcept { active.store(isActive, std::memory_order_release); }
    bool isActive() const noexcept { return active.load(std::memory_order_acquire); }

    // Capture thread: one callback's worth of interleaved frames (null data is
    // silence); frames that do not fit are dropped. Returns the frames kept.
    int write(const float* interleaved, int frames, int channels) noexcept;
    void countCallback() noexcept { callbacks.fetch_add(1, std::memory_order_acq_rel); }

    // Audio thread.
    bool readStereo(float* left, float* right, int n) noexcept;

    std::int64_t callbackCounter() const noexcept { return callbacks.load(std::memory_order_acquire); }
    std::int64_t available() const noexcept
    {
        return writePosition.load(std::memory_order_acquire) - readPosition.load(std::memory_order_acquire);
    }
    std::int64_t targetFill() const noexcept;
    // The last rate adjustment the reader applied (1 = nominal).
    double lastDriftFactor() const noexcept { return driftFactor.load(std::memory_order_relaxed); }

private:
    static constexpr std::int64_t kMask = kCapacity - 1;
    // Left unzeroed: the reader only reaches frames the writer has stored, and
    // an engine that never captures never touches these pages.
    std::unique_ptr<float[]> leftRing, rightRing;
    std::atomic<std::int64_t> readPosition { 0 }, writePosition { 0 };
    std::atomic<std::int64_t> callbacks { 0 };
    std::atomic<bool> active { false };
    std::atomic<double> captureRate { 0.0 }, outputRate { 0.0 };
    std::atomic<int> blockSize { 256 };
    std::atomic<double> driftFactor { 1.0 };
    // Asked of the reader, which owns the fraction and the primed state:
    // 1 starts priming afresh, 2 also drops what is buffered.
    std::atomic<int> readerRestart { 1 };
    double fraction = 0.0;
    bool primed = false;
};

// The computer's own playback (every other application's sound) as a stereo
// input. On Linux the desktop's sound server (PulseAudio, or PipeWire through
// its PulseAudio interface) gets a private virtual output that becomes the
// default while the capture runs; the other applications' streams move onto
// it, so their unprocessed sound no longer reaches the loudspeakers, and its
// monitor is recorded into the ring. The engine plays to JACK or ALSA, never
// into that output, so its own sound is not captured back.
class ComputerAudioCapture
{
public:
    static constexpr const char* kAggregateDeviceName = "Corvana Computer Audio";
    static constexpr const char* kLegacyAggregateDeviceName = "Lumetra Computer Audio";
    // The virtual output's name on the sound server; a leftover of a killed
    // process is found by it.
    static constexpr const char* kVirtualSinkName = "corvana_computer_audio";

    ComputerAudioCapture();
    ~ComputerAudioCapture();
    ComputerAudioCapture(const ComputerAudioCapture&) = delete;
    ComputerAudioCapture& operator=(const ComputerAudioCapture&) = delete;

    // Message thread.
    bool start(double outputSampleRate, int blockSize, std::string& error);
    void stop();
    // A sound server answers; otherwise why not, as a sentence.
    static bool isAvailable(std::string* reason = nullptr);
    // Playing to this output device would put the engine's sound into the
    // capture again (the sound server's own ALSA device).
    static bool outputFeedsBack(const std::string& deviceName);

    // Audio thread: true when the block holds captured audio.
    bool readStereo(float* left, float* right, int n) noexcept;
    // Advanced by every capture callback.
    std::int64_t callbackCounter() const noexcept;
    bool isActive() const noexcept;

    static bool isAggregateDeviceName(const std::string& name);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace speaker
