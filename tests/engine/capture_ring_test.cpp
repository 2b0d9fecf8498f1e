// The Computer Audio ring and its reader with synthetic producers: no sound
// server, the producer's callbacks are plain calls.

#include "engine/ComputerAudioCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace speaker::test
{
namespace
{
// A stereo producer of a sine (left) and its negation (right) at its own rate.
struct Producer
{
    explicit Producer(double r) : rate(r) {}
    double rate;
    double frequency = 1000.0;
    double phase = 0.0;
    std::vector<float> frames;

    void write(CaptureRing& ring, int count)
    {
        // Two interleaved floats per frame (left then right), so the buffer holds count * 2 values
        // and is resized on every call to fit that call's count.
        frames.resize(static_cast<size_t>(count) * 2);
        for (int f = 0; f < count; ++f)
        {
            // Amplitude 0.5 keeps the tone well inside full scale. The phase carries over between
            // calls, so successive writes form one continuous sine.
            const auto v = static_cast<float>(0.5 * std::sin(phase));
            frames[static_cast<size_t>(f) * 2] = v;
            // The right channel is the exact negation of the left, so left + right is zero
            // wherever a reader samples both channels at the same position. The drift test relies
            // on this.
            frames[static_cast<size_t>(f) * 2 + 1] = -v;
            // The phase step is 2π·frequency/rate. At 48000 Hz and 1000 Hz that is 2π/48, so one
            // period spans 48 frames.
            phase += 2.0 * std::numbers::pi * frequency / rate;
        }
        // Each write counts one callback before delivering its frames. callbackCounter therefore
        // grows by one per write call, which the retarget test snapshots.
        ring.countCallback();
        ring.write(frames.data(), count, 2);
    }
};

struct Reader
{
    // Each buffer holds 1024 frames, so no read in these tests may ask for more than 1024. The
    // largest used is the 1024-frame block after retargeting.
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    // When the read returns false, the tests expect the block to be silence: left[0] is checked to
    // be 0.0.
    bool read(CaptureRing& ring, int n) { return ring.readStereo(left.data(), right.data(), n); }
};

// Every test gets the same ring, reset to the given rates and block size and then activated. A
// later call hands back the very object an earlier one returned, discarding its buffered frames.
CaptureRing& freshRing(double captureRate, double outputRate, int block)
{
    // Being static, one ring serves all tests, so references taken from two freshRing calls alias
    // each other.
    static CaptureRing ring;
    ring.reset(captureRate, outputRate, block);
    ring.setActive(true);
    return ring;
}
} // namespace

TEST(CaptureRingTest, PrimesToTwentyFiveMillisecondsOrThreeBlocks)
{
    struct Case
    {
        double rate;
        int block;
        std::int64_t target;
    };
    // Target is the larger of 25 ms and three blocks. At 48 kHz, 256 gives max(1200, 768) = 1200
    // and 1024 gives 3072. At 44100 Hz, 25 ms is 1102.5 and is expected as 1103. A block of 8
    // gives only 24, so 1200 wins.
    for (const auto c : { Case { 48000.0, 256, 1200 }, Case { 48000.0, 1024, 3072 }, Case { 44100.0, 64, 1103 }, Case { 48000.0, 8, 1200 } })
    {
        SCOPED_TRACE(std::to_string(c.rate) + " / " + std::to_string(c.block));
        auto& ring = freshRing(c.rate, c.rate, c.block);
        EXPECT_EQ(ring.targetFill(), c.target);
        Producer producer(c.rate);
        Reader reader;
        // A read is at least 32 frames and at least one block.
        const int n = std::max(32, c.block);
        // Writing one frame less than the target leaves the ring still priming.
        producer.write(ring, static_cast<int>(c.target) - 1);
        EXPECT_FALSE(reader.read(ring, n)) << "one frame short of the target";
        EXPECT_EQ(reader.left[0], 0.0f);
        // The single extra frame reaches the target exactly, and the next read plays.
        producer.write(ring, 1);
        EXPECT_TRUE(reader.read(ring, n));
        // With equal capture and output rates the read consumes exactly n frames. What remains is
        // the target minus n.
        EXPECT_EQ(ring.available(), c.target - n);
    }
}

TEST(CaptureRingTest, OverrunJumpsToTwoTargetsAndUnderrunPrimesAgain)
{
    auto& ring = freshRing(48000.0, 48000.0, 256);
    Producer producer(48000.0);
    Reader reader;
    // 1200 frames is exactly the target at 48 kHz with 256-frame blocks, enough to prime.
    producer.write(ring, 1200);
    ASSERT_TRUE(reader.read(ring, 256));
    // More than 4T behind: one step to 2T, not stale audio.
    producer.write(ring, 4 * 1200);
    // After the first read, 944 frames remain. Adding 4800 gives 5744, beyond 4T = 4800.
    ASSERT_GT(ring.available(), 4 * 1200);
    EXPECT_TRUE(reader.read(ring, 256));
    // The overrun drops the backlog to 2T in one step, and the read then takes a block. That
    // leaves 2400 − 256 = 2144, within two frames for the resampler's position.
    EXPECT_NEAR(static_cast<double>(ring.available()), 2 * 1200 - 256, 2.0);
    // Exactly 4T is no overrun.
    auto& again = freshRing(48000.0, 48000.0, 256);
    producer.write(again, 4 * 1200);
    EXPECT_TRUE(reader.read(again, 256));
    // 4800 frames is exactly 4T and is not treated as overrun, so the read just consumes 256 and
    // leaves 4544.
    EXPECT_NEAR(static_cast<double>(again.available()), 4 * 1200 - 256, 2.0);

    // Drained: the block stays silent and priming starts again.
    while (reader.read(again, 256))
    {
    }
    // The last, failing read left the block silent.
    EXPECT_EQ(reader.left[0], 0.0f);
    // 600 frames is half the target, so after the drain the ring primes again rather than playing.
    producer.write(again, 600);
    EXPECT_FALSE(reader.read(again, 256)) << "priming again, not playing a short buffer";
    // Together with the earlier 600 this reaches the 1200 target.
    producer.write(again, 600);
    EXPECT_TRUE(reader.read(again, 256));
}

TEST(CaptureRingTest, ResamplesTheCaptureRateAndHoldsTheFillWithinTheDriftBound)
{
    struct Case
    {
        double captureRate;
        double producerRate; // the producer's real clock against the output's
        double outputRate;
        double seconds;
    };
    // Ten minutes against a producer 0.1 % fast; one for the others.
    for (const auto c : { Case { 44100.0, 44100.0, 48000.0, 60.0 }, Case { 48000.0, 48000.0 * 1.001, 48000.0, 600.0 },
                          Case { 48000.0, 48000.0 * 0.9997, 48000.0, 60.0 } })
    {
        SCOPED_TRACE(std::to_string(c.captureRate) + " -> " + std::to_string(c.outputRate) + " at " + std::to_string(c.producerRate));
        auto& ring = freshRing(c.captureRate, c.outputRate, 256);
        Producer producer(c.captureRate);
        Reader reader;
        const int n = 256;
        // Output blocks; the producer delivers what its clock made.
        const auto blocks = static_cast<std::int64_t>(c.seconds * c.outputRate / n);
        // The producer's output per block is n·producerRate/outputRate frames. Only whole frames
        // are written, and the fraction carries over. For 44100 into 48000 that is 235.2 frames,
        // so blocks write 235, with an extra frame every fifth block.
        double owed = 0.0;
        std::int64_t silent = 0;
        double minFactor = 2.0, maxFactor = 0.0, maxError = 0.0;
        std::int64_t maxFill = 0;
        for (std::int64_t b = 0; b < blocks; ++b)
        {
            owed += n * c.producerRate / c.outputRate;
            const int frames = static_cast<int>(owed);
            owed -= frames;
            producer.write(ring, frames);
            if (! reader.read(ring, n))
            {
                // Failed reads count as underruns only after a successful read has recorded a
                // fill, so the initial priming blocks are not counted.
                silent += maxFill > 0 ? 1 : 0;
                continue;
            }
            // The drift factor each read used is tracked across the run and must stay within ±0.2
            // %.
            minFactor = std::min(minFactor, ring.lastDriftFactor());
            maxFactor = std::max(maxFactor, ring.lastDriftFactor());
            maxFill = std::max(maxFill, ring.available());
            for (int i = 0; i < n; ++i)
                maxError = std::max(maxError, static_cast<double>(std::abs(reader.left[static_cast<size_t>(i)] + reader.right[static_cast<size_t>(i)])));
        }
        EXPECT_EQ(silent, 0) << "once primed, never an underrun";
        EXPECT_GE(minFactor, 0.998);
        EXPECT_LE(maxFactor, 1.002);
        // 4T is the overrun threshold shown in the overrun test; staying below it means no jump
        // happened.
        EXPECT_LT(maxFill, 4 * ring.targetFill()) << "never an overrun jump";
        // The right channel is the negated left, so a nonzero sum means the two channels were
        // interpolated at different positions.
        EXPECT_LT(maxError, 1.0e-5) << "both sides are read at the same positions";
        // The reader ran at the producer's clock: the fill settles where the
        // correction equals the clock difference.
        const double settled = 1.0 + 0.0005 * (static_cast<double>(ring.available()) / ring.targetFill() - 1.0);
        EXPECT_NEAR(settled, c.producerRate / c.captureRate, 0.0002);
        // Reports the drift range and settled fill per case; the run fails only on the
        // expectations above.
        std::printf("capture %.0f Hz (clock %+.2f %%) -> %.0f Hz over %.0f s: correction %.5f ... %.5f, settled fill %.2f T\n",
                    c.captureRate, (c.producerRate / c.captureRate - 1.0) * 100.0, c.outputRate, c.seconds, minFactor, maxFactor,
                    static_cast<double>(ring.available()) / ring.targetFill());
    }
}

TEST(CaptureRingTest, ToneAt44100ArrivesAt48000WithTheSameFrequency)
{
    auto& ring = freshRing(44100.0, 48000.0, 256);
    Producer producer(44100.0);
    Reader reader;
    std::vector<float> out;
    double owed = 0.0;
    for (int b = 0; b < 400; ++b)
    {
        // Each output block is fed 256·44100/48000 = 235.2 capture frames, with the fraction
        // carried in owed.
        owed += 256 * 44100.0 / 48000.0;
        const int frames = static_cast<int>(owed);
        owed -= frames;
        producer.write(ring, frames);
        // The first 101 blocks are skipped, so priming and the start of the correction are left
        // out of the measured stretch.
        if (reader.read(ring, 256) && b > 100)
            out.insert(out.end(), reader.left.begin(), reader.left.begin() + 256);
    }
    // Rising zero crossings over the stretch: 1 kHz at 48 kHz is 48 samples a period.
    std::vector<double> crossings;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]));
    ASSERT_GT(crossings.size(), 100u);
    // Averaging over all crossings from first to last gives the period in output samples. For 1
    // kHz at 48 kHz this is 48.
    const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    // The tolerance of 0.2 % of 1 kHz is ±2 Hz.
    EXPECT_NEAR(48000.0 / period, 1000.0, 1000.0 * 0.002);
    float peak = 0.0f;
    for (const float v : out)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.5f, 0.005f) << "linear interpolation of a 1 kHz tone loses almost nothing";
}

TEST(CaptureRingTest, MonoIsDuplicatedMissingDataIsSilenceAndAFullRingDrops)
{
    auto& ring = freshRing(48000.0, 48000.0, 256);
    std::vector<float> mono(1200);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<float>(i) / 2000.0f;
    // write returns the number of frames it accepted. 1200 is exactly the target, so the next read
    // plays.
    EXPECT_EQ(ring.write(mono.data(), 1200, 1), 1200);
    Reader reader;
    ASSERT_TRUE(reader.read(ring, 256));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(reader.left[static_cast<size_t>(i)], reader.right[static_cast<size_t>(i)]);
    // At equal rates with no drift, output frame 10 is input frame 10.
    EXPECT_FLOAT_EQ(reader.left[10], mono[10]);

    auto& holes = freshRing(48000.0, 48000.0, 256);
    // With no data pointer, the 1200 frames are still accepted and read back as zeros.
    EXPECT_EQ(holes.write(nullptr, 1200, 2), 1200);
    // The left buffer is filled with 1.0 so a zero in it must have been written by the read.
    reader.left.assign(reader.left.size(), 1.0f);
    ASSERT_TRUE(reader.read(holes, 256));
    EXPECT_EQ(reader.left[5], 0.0f);

    auto& full = freshRing(48000.0, 48000.0, 256);
    std::vector<float> big(static_cast<size_t>(CaptureRing::kCapacity) * 2, 0.25f);
    // Filling to 100 frames below kCapacity is accepted in full.
    EXPECT_EQ(full.write(big.data(), static_cast<int>(CaptureRing::kCapacity) - 100, 2), CaptureRing::kCapacity - 100);
    // Only the 100 frames that still fit are taken from a 1000-frame write.
    EXPECT_EQ(full.write(big.data(), 1000, 2), 100) << "the newest frames that do not fit are dropped";
    // Once full, a write accepts nothing.
    EXPECT_EQ(full.write(big.data(), 1, 2), 0);
}

TEST(CaptureRingTest, RetargetingFlushesOnlyAndAnInactiveRingIsSilent)
{
    auto& ring = freshRing(48000.0, 48000.0, 256);
    Producer producer(48000.0);
    Reader reader;
    // 3000 frames exceeds the 1200 target, so there is buffered audio to lose on retarget.
    producer.write(ring, 3000);
    ASSERT_TRUE(reader.read(ring, 256));
    const auto callbacks = ring.callbackCounter();
    // A 1024-frame block makes the target three blocks, 3072, which is above 25 ms at 48 kHz.
    ring.retarget(48000.0, 1024);
    EXPECT_TRUE(ring.isActive());
    EXPECT_EQ(ring.callbackCounter(), callbacks) << "the watchdog keeps counting";
    EXPECT_EQ(ring.targetFill(), 3072);
    // The remaining 2744 frames are discarded, and priming restarts against the new target.
    EXPECT_FALSE(reader.read(ring, 1024)) << "buffered audio is dropped, priming again";
    EXPECT_EQ(ring.available(), 0);
    // Exactly the new target, so the next 1024-frame read plays.
    producer.write(ring, 3072);
    EXPECT_TRUE(reader.read(ring, 1024));

    ring.setActive(false);
    producer.write(ring, 3072);
    // Inactive, the ring refuses to play even with 3072 frames buffered.
    EXPECT_FALSE(reader.read(ring, 256));
    // clear deactivates the ring and zeroes its callback counter, unlike retarget.
    ring.clear();
    EXPECT_FALSE(ring.isActive());
    EXPECT_EQ(ring.callbackCounter(), 0);
}
} // namespace speaker::test
