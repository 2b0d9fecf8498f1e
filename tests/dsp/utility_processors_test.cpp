/*
 * Checks the utility processors: a gain stage with bypass, polarity and a 5 ms linear ramp; a peak
 * and RMS meter with decay and clip hold; an output guard that reports non-finite samples and
 * sustained DC; a whole-sample delay with crossfades between taps; a two-input arithmetic
 * processor with a divide floor and a gain limit; and first- and second-order shelving filters
 * with crossfades. Shared helpers build sine signals, measure the largest sample-to-sample step as
 * a click detector, and apply a parameter change at a chosen block. The final test runs every
 * processor under a guard that counts allocations and locks.
 */
#include "dsp/ArithmeticProcessor.h"
#include "dsp/Gain.h"
#include "dsp/MeterProcessor.h"
#include "dsp/OutputSignalGuard.h"
#include "dsp/SampleDelay.h"
#include "dsp/ShelvingFilterProcessor.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
// At this rate a 5 ms fade is 240 samples, the count most of the tests below rely on.
constexpr double fs = 48000.0;

// Starts at phase 0, so sample 0 is 0. Each value is computed in double and rounded to float.
std::vector<float> sine(std::size_t n, double frequency, double amplitude, double rate = fs)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return v;
}

// Measures the largest absolute difference between neighbouring samples in [from, to). `from` is
// raised to 1 so that `y[i - 1]` is always valid. A click shows up as a step larger than the
// signal's steady slope. An empty range returns 0.
float maxStep(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    float m = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        m = std::max(m, std::abs(y[i] - y[i - 1]));
    return m;
}

// Runs a processor over x in blocks of `block`, calling `change` before the
// block that starts at sample `changeAt`.
template <class Process, class Change>
std::vector<float> runWithChange(const std::vector<float>& x, unsigned block, std::size_t changeAt, Process process,
                                 Change change)
{
    std::vector<float> y(x.size());
    for (std::size_t pos = 0; pos < x.size(); pos += block)
    {
        // The change only fires if `changeAt` is the start of a block, so 4096 with 64-sample
        // blocks lands before block 64.
        if (pos == changeAt)
            change();
        const auto n = static_cast<unsigned>(std::min<std::size_t>(block, x.size() - pos));
        process(x.data() + pos, y.data() + pos, n);
    }
    return y;
}
} // namespace

// ---------------------------------------------------------------------------
// Gain

TEST(Gain, ClampsGainAndAppliesFlags)
{
    struct Case
    {
        double db;
        bool bypassed;
        bool inverted;
        float expected;
    };
    // Expected values are linear gains: +20 dB is 10 and -100 dB is 1e-5. +6 dB inverted is
    // -10^(6/20), about -1.9952623.
    const Case cases[] = {
        {30.0, false, false, 10.0f},     // clamped to +20 dB
        {-200.0, false, false, 1e-5f},   // clamped to -100 dB
        {-6.0, true, true, 1.0f},        // bypass wins over polarity
        {0.0, false, true, -1.0f},
        {6.0, false, true, -1.9952623f},
    };
    for (const auto& c : cases)
    {
        // A fresh gain applies its first `setParams` immediately, so the first and last samples
        // are equal.
        Gain gain;
        ASSERT_TRUE(gain.setParams(fs, c.db, c.bypassed, c.inverted));
        const std::vector<float> ones(64, 1.0f);
        std::vector<float> y(64);
        gain.processBlock(ones.data(), y.data(), 64);
        EXPECT_NEAR(y[0], c.expected, std::abs(c.expected) * 1e-6f) << c.db;
        EXPECT_EQ(y[0], y[63]);
    }
}

TEST(Gain, RejectsBadValuesAndKeepsState)
{
    Gain gain;
    ASSERT_TRUE(gain.setParams(fs, -6.0, false, false));
    const float before = gain.getTargetGain();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Rates that are zero, negative, NaN or infinite are refused, as are NaN or infinite decibel
    // values. -inf dB is refused rather than clamped to -100 dB.
    for (auto [rate, db] : std::vector<std::pair<double, double>>{
             {0.0, 0.0}, {-48000.0, 0.0}, {std::nan(""), 0.0}, {inf, 0.0}, {fs, std::nan("")}, {fs, inf}, {fs, -inf}})
        EXPECT_FALSE(gain.setParams(rate, db, false, false)) << rate << " " << db;
    // A refused call keeps the earlier target and starts no ramp.
    EXPECT_EQ(gain.getTargetGain(), before);
    EXPECT_FALSE(gain.isRamping());
}

TEST(Gain, RampsLinearlyAndLandsExactlyAfterFiveMilliseconds)
{
    Gain gain;
    ASSERT_TRUE(gain.setParams(fs, 0.0, false, false));
    const std::vector<float> ones(1000, 1.0f);
    ASSERT_TRUE(gain.setParams(fs, -6.0, false, false));
    const float target = gain.getTargetGain();
    std::vector<float> y(1000);
    // Odd blocks so the ramp straddles block ends; a repeated identical call must not restart it.
    unsigned pos = 0;
    // The block sizes 7, 100, 33 and 860 add up to 1000. The identical `setParams` call before
    // each block must not restart the ramp.
    for (unsigned n : {7u, 100u, 33u, 860u})
    {
        ASSERT_TRUE(gain.setParams(fs, -6.0, false, false));
        gain.processBlock(ones.data() + pos, y.data() + pos, n);
        pos += n;
    }
    // 5 ms at 48 kHz is 240 steps. The first output is already one step below 1, so the ramp moves
    // before the sample it scales.
    const float step = (target - 1.0f) / 240.0f;
    EXPECT_NEAR(y[0], 1.0f + step, 1e-6f);
    // Float accumulation drifts by a few ulps per step; the last step lands on the target.
    for (unsigned i = 1; i < 240; ++i)
        ASSERT_NEAR(y[i] - y[i - 1], step, 3e-5f) << i;
    EXPECT_NE(y[238], target);
    // Sample 239 is the 240th step and must land exactly on the target, while sample 238 is still
    // one step short.
    for (unsigned i = 239; i < 1000; ++i)
        ASSERT_EQ(y[i], target) << i;
}

TEST(Gain, PolarityFlipRampsThroughZeroAndNullBuffersAreIgnored)
{
    Gain gain;
    ASSERT_TRUE(gain.setParams(96000.0, 0.0, false, false));
    ASSERT_TRUE(gain.setParams(96000.0, 0.0, false, true));
    std::vector<float> y(480, 5.0f);
    // A null input, a null output or zero samples must write nothing and must not advance the
    // ramp. `y` keeps its 5.0 values and the gain is still ramping afterwards.
    gain.processBlock(nullptr, y.data(), 480);
    gain.processBlock(y.data(), nullptr, 480);
    gain.processBlock(y.data(), y.data(), 0);
    EXPECT_TRUE(gain.isRamping());
    EXPECT_EQ(y[0], 5.0f);
    const std::vector<float> ones(480, 1.0f);
    gain.processBlock(ones.data(), y.data(), 480); // 5 ms at 96 kHz
    // At 96 kHz, 5 ms is 480 samples. The gain moves linearly from +1 to -1, so no step can exceed
    // 2/480 plus float drift, and the last sample lands on -1 exactly.
    EXPECT_LE(maxStep(y, 0, 480), 2.0f / 480.0f + 3e-5f);
    EXPECT_EQ(y[479], -1.0f);
    EXPECT_FALSE(gain.isRamping());
}

// ---------------------------------------------------------------------------
// MeterProcessor

TEST(MeterProcessor, ReadsPeakRmsAndDecay)
{
    MeterProcessor meter;
    const auto tone = sine(48000, 1000.0, 0.5);
    meter.process(tone.data(), 64); // never prepared: ignored
    // -120 dB is the reading when nothing has been measured.
    EXPECT_EQ(meter.getPeakDb(), -120.0);

    meter.prepare(fs);
    // One second of a 0.5 sine is fed in 480-sample blocks. The peak is 20 log10 0.5, about -6.02
    // dB, and the RMS of 0.5/sqrt 2 is about -9.03 dB.
    for (std::size_t pos = 0; pos < tone.size(); pos += 480)
        meter.process(tone.data() + pos, 480);
    EXPECT_NEAR(meter.getPeakDb(), -6.0206, 0.01);
    EXPECT_NEAR(meter.getRmsDb(), -9.0309, 0.01);
    EXPECT_FALSE(meter.isClipping());

    // Half a second of silence: the peak falls by 10 dB, the RMS window (300 ms) has emptied.
    const std::vector<float> silence(24000, 0.0f);
    meter.process(silence.data(), 24000);
    // 10 dB over half a second is a fall of 20 dB per second.
    EXPECT_NEAR(meter.getPeakDb(), -16.0206, 0.01);
    EXPECT_EQ(meter.getRmsDb(), -120.0);
    // A null buffer is ignored, and the peak does not decay any further on that call.
    meter.process(nullptr, 64);
    EXPECT_NEAR(meter.getPeakDb(), -16.0206, 0.01);
}

// The RMS window wraps inside blocks of any length; the readings do not depend on them.
TEST(MeterProcessor, ReadingsDoNotDependOnTheBlockLength)
{
    // A 97 Hz period does not line up with any of the block lengths. 14400 samples is the whole
    // 300 ms window, and 40000 samples wrap the window more than once.
    const auto tone = sine(40000, 97.0, 0.7);
    MeterProcessor single;
    single.prepare(fs);
    for (const float& v : tone)
        single.process(&v, 1);
    for (std::size_t block : { 3u, 64u, 1000u, 14400u })
    {
        MeterProcessor meter;
        meter.prepare(fs);
        for (std::size_t pos = 0; pos < tone.size(); pos += block)
            meter.process(tone.data() + pos, static_cast<int>(std::min(block, tone.size() - pos)));
        EXPECT_NEAR(meter.getRmsDb(), single.getRmsDb(), 1e-9) << block;
        // 20 log10 0.7 is about -3.10 dB. The 0.25 dB tolerance covers the decay between crests,
        // which are about 10 ms apart at 97 Hz.
        EXPECT_NEAR(meter.getPeakDb(), -3.098, 0.25) << block;
    }
}

TEST(MeterProcessor, HoldsClipForTwoSeconds)
{
    MeterProcessor meter;
    meter.prepare(fs);
    std::vector<float> block(480, 0.1f);
    // A magnitude of exactly 1.0 counts as a clip, even when the sample is negative.
    block[100] = -1.0f;
    meter.process(block.data(), 480);
    EXPECT_TRUE(meter.isClipping());
    const std::vector<float> quiet(480, 0.1f);
    // Together with the rest of the first block, this is just under two seconds after the clip, so
    // the hold is still on. The next 10 ms block releases it.
    for (int i = 0; i < 199; ++i) // 1.99 s
        meter.process(quiet.data(), 480);
    EXPECT_TRUE(meter.isClipping());
    meter.process(quiet.data(), 480);
    EXPECT_FALSE(meter.isClipping());

    // A value just below 1.0 does not count as a clip.
    std::vector<float> almost(480, 0.999999f);
    meter.process(almost.data(), 480);
    EXPECT_FALSE(meter.isClipping());
}

TEST(MeterProcessor, ResetForgetsOldAudio)
{
    MeterProcessor meter;
    meter.prepare(fs);
    const auto loud = sine(4800, 500.0, 0.9);
    meter.process(loud.data(), 4800);
    meter.reset();
    // Calling `reset` twice must be harmless.
    meter.reset();
    EXPECT_EQ(meter.getPeakDb(), -120.0);
    EXPECT_EQ(meter.getRmsDb(), -120.0);
    // After a reset the RMS must not carry the loud window into a quiet block.
    const std::vector<float> quiet(48, 0.001f);
    meter.process(quiet.data(), 48);
    // A 0.001 block reads -60 dB peak. The RMS must stay below that, so none of the loud window
    // carries over after the reset.
    EXPECT_LT(meter.getRmsDb(), -60.0);
    EXPECT_NEAR(meter.getPeakDb(), -60.0, 0.01);
}

// ---------------------------------------------------------------------------
// OutputSignalGuard

TEST(OutputSignalGuard, FlagsNonFiniteSamplesAnywhereInTheBlock)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        OutputSignalGuard guard;
        std::vector<float> block(64, 0.1f);
        EXPECT_EQ(guard.process(block.data(), 64), 0);
        // Putting the bad value in the last sample shows that the whole block is scanned. A
        // non-finite sample gives verdict 1.
        block[63] = bad;
        EXPECT_EQ(guard.process(block.data(), 64), 1);
    }
    OutputSignalGuard guard;
    // A null buffer gives no verdict.
    EXPECT_EQ(guard.process(nullptr, 64), 0);
}

TEST(OutputSignalGuard, TripsOnDcHeldForAQuarterSecondAcrossBlocks)
{
    for (double rate : {0.0, 44100.0, 96000.0}) // 0: unknown rate counts as 48 kHz
    {
        const double r = rate > 0.0 ? rate : 48000.0;
        OutputSignalGuard guard;
        guard.prepare(rate);
        // 0.5 DC: the 100 ms estimate reaches 0.2 after -0.1 ln(0.6) s.
        const double crossing = -0.1 * std::log(0.6) * r;
        const std::vector<float> dc(64, 0.5f);
        std::size_t samples = 0;
        int result = 0;
        while (result == 0 && samples < static_cast<std::size_t>(2 * r))
        {
            result = guard.process(dc.data(), 64);
            samples += 64;
        }
        // Sustained DC gives verdict 2. The loop gives up after two seconds so that a guard that
        // never trips cannot hang the test.
        EXPECT_EQ(result, 2) << rate;
        const double tripped = static_cast<double>(samples);
        // The guard must trip within one 64-sample block of crossing time plus 0.25 s, with two
        // samples of extra slack.
        EXPECT_GE(tripped, crossing + 0.25 * r - 64) << rate;
        EXPECT_LE(tripped, crossing + 0.25 * r + 64 + 2) << rate;

        guard.reset();
        // `reset` clears the estimate, so the next DC block starts the count again.
        EXPECT_EQ(guard.process(dc.data(), 64), 0);
    }
}

TEST(OutputSignalGuard, LetsLoudMusicAndSmallOffsetsThrough)
{
    OutputSignalGuard guard;
    guard.prepare(fs);
    const auto loud = sine(96000, 40.0, 0.99);
    // -0.19 stays just under the 0.2 limit, so two seconds of it must never trip the guard.
    const std::vector<float> offset(96000, -0.19f);
    for (const auto* signal : {&loud, &offset})
        for (std::size_t pos = 0; pos < signal->size(); pos += 256)
            ASSERT_EQ(guard.process(signal->data() + pos, 256), 0);

    // DC bursts whose smoothed level falls back below 0.2 before the limit restart the count:
    // 0.6 for 100 ms holds the estimate above 0.2 for about 120 ms.
    OutputSignalGuard burst;
    // `burst` is never prepared, so it uses the default rate. Each cycle is 100 ms of 0.6 followed
    // by 200 ms of silence.
    const std::vector<float> dc(4800, 0.6f), zero(9600, 0.0f);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(burst.process(dc.data(), 4800), 0) << i;
        ASSERT_EQ(burst.process(zero.data(), 9600), 0) << i;
    }
}

// Blocks of any length give the verdicts of the same signal fed one sample at a
// time, in the same block: DC runs that trip or fall back just short, bursts, and
// non-finite samples before or after a trip in the same block.
TEST(OutputSignalGuard, BlocksOfAnyLengthAgreeWithSampleBySample)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::size_t, float>> dc; // from sample, level (until the next entry)
        long bad;                                       // a NaN there; negative: that far after the trip
    };
    const Case cases[] = {
        { "trips", { { 1000, 0.5f } }, 0 },
        { "falls back", { { 0, 0.6f }, { 4800, 0.0f }, { 14400, 0.6f }, { 19200, 0.0f } }, 0 },
        { "negative", { { 300, -0.45f } }, 0 },
        // The smoothed level flickers across the limit: every dip restarts the count.
        { "hovers at the limit", { { 0, 0.203f } }, 0 },
        { "nan before the trip", { { 0, 0.5f } }, 9000 },
        { "nan just after the trip", { { 0, 0.5f } }, -2 },
        { "nan in quiet music", { { 0, 0.0f } }, 20000 },
        { "inf in quiet music", { { 0, 0.0f } }, 30001 },
    };
    // Feeds a fresh guard one sample at a time and returns its first nonzero verdict. `at` is set
    // to the sample where that verdict came, or to the signal length if none came.
    auto firstVerdict = [](const std::vector<float>& x, std::size_t& at) {
        OutputSignalGuard reference;
        for (at = 0; at < x.size(); ++at)
            if (const int v = reference.process(&x[at], 1); v != 0)
                return v;
        return 0;
    };
    for (const auto& c : cases)
    {
        std::vector<float> x(48000);
        std::uint32_t seed = 12345;
        float level = 0.0f;
        std::size_t next = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            if (next < c.dc.size() && c.dc[next].first == i)
                level = c.dc[next++].second;
            // The fixed seed makes every block length see exactly the same samples. `seed >> 8`
            // keeps 24 bits, so the division gives [0, 1) and the noise spans ±0.15 around the
            // level.
            seed = seed * 1664525u + 1013904223u;
            x[i] = level + 0.3f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }
        std::size_t verdictAt = 0;
        if (c.bad != 0)
        {
            // This first pass only finds where the guard trips, so that a negative `bad` can be
            // placed relative to that point. The verdict is taken again at 778 with the bad sample
            // in place.
            firstVerdict(x, verdictAt);
            // An odd index gets infinity and an even one NaN. So 30001 gives infinity, while 9000,
            // 20000 and -2 give NaN.
            x[c.bad > 0 ? static_cast<std::size_t>(c.bad) : verdictAt + static_cast<std::size_t>(-c.bad)]
                = c.bad % 2 != 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        }
        const int verdict = firstVerdict(x, verdictAt);
        for (std::size_t block : { 1u, 3u, 4u, 7u, 64u, 333u, 1024u })
        {
            OutputSignalGuard guard;
            int result = 0;
            std::size_t pos = 0;
            // The loop stops after the block that returned a verdict, leaving `pos` one block past
            // its start.
            for (; pos < x.size() && result == 0; pos += block)
                result = guard.process(&x[pos], static_cast<int>(std::min(block, x.size() - pos)));
            EXPECT_EQ(result, verdict) << c.name << ", blocks of " << block;
            if (verdict != 0)
            {
                // The verdict must come from the block that holds `verdictAt`. For example, a trip
                // at sample 1000 with 64-sample blocks comes from the block at 960, and (1024 -
                // 64)/64 = 15 = 1000/64.
                EXPECT_EQ((pos - block) / block, verdictAt / block) << c.name << ", blocks of " << block;
            }
        }
    }
    // The estimate itself follows the one-pole smoother.
    OutputSignalGuard single, grouped;
    const auto tone = sine(4801, 30.0, 0.9);
    for (float v : tone)
        single.process(&v, 1);
    grouped.process(tone.data(), static_cast<int>(tone.size()));
    // Whole-block smoothing of a 30 Hz tone must give the same DC estimate as per-sample updates,
    // to within 1e-12.
    EXPECT_NEAR(grouped.getDcEstimate(), single.getDcEstimate(), 1e-12);
}

// ---------------------------------------------------------------------------
// SampleDelay

TEST(SampleDelay, DelaysByWholeSamplesAndRefusesTooLongDelays)
{
    SampleDelay delay;
    // A 2400-sample line at 48 kHz gets a 240-sample (5 ms) crossfade, and a delay one sample
    // longer than the line is refused.
    delay.prepare(2400, fs);
    EXPECT_EQ(delay.getCrossfadeLength(), 240u);
    EXPECT_FALSE(delay.setParams(2401, false));
    const auto x = sine(5000, 333.0, 0.7);
    // The delays tested include zero, odd values, values near the end of the line and the full
    // 2400. Bypass with 500 behaves as a delay of 0.
    for (auto [d, bypass] : std::vector<std::pair<unsigned, bool>>{{0, false}, {37, false}, {2300, false}, {2364, false}, {2400, false}, {500, true}})
    {
        for (std::size_t block : { 1u, 37u, 100u, 3000u })
            for (bool inPlace : { false, true })
            {
                // `prepare` runs again for every run, and the first `setParams` after it applies
                // at once. So the output matches the delayed input from sample 0, with zeros
                // before the delay.
                delay.prepare(2400, fs);
                ASSERT_TRUE(delay.setParams(d, bypass));
                // For in-place runs `y` starts as a copy of the input, and each block reads and
                // writes the same samples.
                std::vector<float> y(inPlace ? x : std::vector<float>(x.size()));
                for (std::size_t pos = 0; pos < x.size(); pos += block)
                {
                    const auto n = static_cast<unsigned>(std::min(block, x.size() - pos));
                    delay.processBlock(inPlace ? y.data() + pos : x.data() + pos, y.data() + pos, n);
                }
                const unsigned effective = bypass ? 0 : d;
                for (std::size_t i = 0; i < x.size(); ++i)
                    ASSERT_EQ(y[i], i >= effective ? x[i - effective] : 0.0f) << d << " " << i << " " << block;
            }
    }
    // A line of one sample (no delay possible) and the longest delay of a short line.
    for (unsigned maximum : { 0u, 3u })
    {
        delay.prepare(maximum, fs);
        ASSERT_TRUE(delay.setParams(maximum, false));
        std::vector<float> y(x);
        for (std::size_t pos = 0; pos < y.size(); pos += 100)
            delay.processBlock(y.data() + pos, y.data() + pos, 100);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(y[i], i >= maximum ? x[i - maximum] : 0.0f) << maximum << " " << i;
    }

    SampleDelay other;
    other.prepare(10, 96000.0);
    EXPECT_EQ(other.getCrossfadeLength(), 480u);
    other.prepare(10, 0.0);
    // The crossfade length follows the rate: 480 samples at 96 kHz. Rate 0 falls back to 240.
    EXPECT_EQ(other.getCrossfadeLength(), 240u);
}

TEST(SampleDelay, CrossfadesBetweenTapsAndLandsOnTheNewDelay)
{
    SampleDelay delay;
    delay.prepare(2400, fs);
    ASSERT_TRUE(delay.setParams(10, false));
    const auto x = sine(4000, 200.0, 0.8);
    const auto y = runWithChange(x, 64, 1024, [&](const float* in, float* out, unsigned n) { delay.processBlock(in, out, n); },
                                 [&] { ASSERT_TRUE(delay.setParams(110, false)); });
    // A linear crossfade adds at most |new tap - old tap| / length to the steady slope.
    const float steady = maxStep(y, 100, 1024);
    // The two taps each swing ±0.8, so the fade can add at most 1.6/240 per sample to the steady
    // slope.
    EXPECT_LE(maxStep(y, 1024, 1024 + 240), steady + 2.0f * 0.8f / 240.0f);
    // Exactly the crossfade formula on the first sample and on the new tap after 240.
    EXPECT_NEAR(y[1024], x[1014] + (x[914] - x[1014]) / 240.0f, 1e-6f);
    // The fade ends at sample 1024 + 239, and from there on the output is exactly the 110-sample
    // tap.
    for (std::size_t i = 1024 + 239; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i - 110]) << i;
}

TEST(SampleDelay, RequestsDuringACrossfadeEndOnTheLastOne)
{
    SampleDelay delay;
    delay.prepare(2400, fs);
    ASSERT_TRUE(delay.setParams(0, false));
    const auto x = sine(3000, 150.0, 0.5);
    std::vector<float> y(x.size());
    delay.processBlock(x.data(), y.data(), 500);
    ASSERT_TRUE(delay.setParams(100, false));
    delay.processBlock(x.data() + 500, y.data() + 500, 50);
    // A request during a running fade is only stored, and a later one replaces it. Once the 0 to
    // 100 fade ends, a second fade moves to 200, so by 500 + 2 x 240 the output is the 200-sample
    // tap.
    ASSERT_TRUE(delay.setParams(300, false)); // remembered only
    ASSERT_TRUE(delay.setParams(200, false));
    EXPECT_TRUE(delay.isCrossfading());
    delay.processBlock(x.data() + 550, y.data() + 550, 2450);
    EXPECT_FALSE(delay.isCrossfading());
    EXPECT_EQ(delay.getActiveDelay(), 200u);
    for (std::size_t i = 500 + 2 * 240; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i - 200]) << i;
    // Chained fades must stay within the steady slope plus the largest per-sample crossfade
    // increment.
    EXPECT_LE(maxStep(y, 500, 1000), maxStep(y, 1, 500) + 2.0f * 0.5f / 240.0f);
}

TEST(SampleDelay, BypassCrossfadesAndResetMakesTheRequestActive)
{
    SampleDelay delay;
    delay.prepare(480, fs);
    ASSERT_TRUE(delay.setParams(48, false));
    const auto x = sine(2000, 300.0, 0.5);
    const auto y = runWithChange(x, 32, 512, [&](const float* in, float* out, unsigned n) { delay.processBlock(in, out, n); },
                                 [&] { ASSERT_TRUE(delay.setParams(48, true)); });
    EXPECT_LE(maxStep(y, 512, 800), maxStep(y, 100, 512) + 2.0f * 0.5f / 240.0f);
    // Bypass fades from the 48-sample tap to the dry input over 240 samples and is exact from 512
    // + 239 on.
    for (std::size_t i = 512 + 239; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i]) << i;

    ASSERT_TRUE(delay.setParams(20, false));
    // `reset` makes the pending 20-sample request take effect immediately and clears the line, so
    // the first 20 outputs are zero.
    delay.reset();
    EXPECT_FALSE(delay.isCrossfading());
    std::vector<float> z(100);
    delay.processBlock(x.data(), z.data(), 100);
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(z[i], i >= 20 ? x[i - 20] : 0.0f) << i;
}

// ---------------------------------------------------------------------------
// ArithmeticProcessor

namespace
{
// Builds a fresh processor that fades over 240 samples and whose first `setParams` applies at
// once. It processes a single sample. `out` starts at 123 so that a missing write would show.
float arithmetic(ArithmeticProcessor::Operation op, const float* a, const float* b, double floorDb = -80.0,
                 double limitDb = 20.0)
{
    ArithmeticProcessor p;
    p.prepare(fs, 1.0 / 240.0);
    EXPECT_TRUE(p.setParams(op, false, floorDb, limitDb));
    float out = 123.0f;
    p.processBlock(a, b, &out, 1);
    return out;
}
} // namespace

TEST(ArithmeticProcessor, ComputesEachOperation)
{
    using Op = ArithmeticProcessor::Operation;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Op op;
        float a, b;
        double floorDb, limitDb;
        float expected;
        float tolerance;
    };
    // The -80 dB floor is a divisor of 1e-4 and the +20 dB limit is a factor of 10. So 1/0.001 =
    // 1000 is held to 10, and 3e38 squared overflows to the float maximum.
    const Case cases[] = {
        {Op::Add, 0.25f, 0.5f, -80, 20, 0.75f, 0},
        {Op::Subtract, 0.25f, 0.5f, -80, 20, -0.25f, 0},
        {Op::Multiply, 0.25f, -0.5f, -80, 20, -0.125f, 0},
        {Op::Divide, 0.25f, 0.5f, -80, 20, 0.5f, 0},
        {Op::Divide, 1.0f, 0.001f, -80, 20, 10.0f, 1e-6f},   // limited to +20 dB
        {Op::Divide, -1.0f, 0.001f, -80, 20, -10.0f, 1e-6f},
        {Op::Divide, 1.0f, 0.0f, -80, 20, 0.0f, 0},          // never infinity
        {Op::Divide, 1.0f, 0.0001f, -80, 20, 0.0f, 0},       // at the floor
        {Op::Divide, 1.0f, 0.000101f, -80, 20, 0.0f, 1e-3f},  // just above the floor: near 0
        {Op::Divide, 0.0002f, 0.0004f, -80, 20, 0.5f, 1e-6f}, // four times the floor: full strength
        {Op::Add, nan, 0.5f, -80, 20, 0.5f, 0},              // non-finite operands read as 0
        {Op::Multiply, inf, 0.5f, -80, 20, 0.0f, 0},
        {Op::Multiply, 3e38f, 3e38f, -80, 20, std::numeric_limits<float>::max(), 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(arithmetic(c.op, &c.a, &c.b, c.floorDb, c.limitDb), c.expected, c.tolerance)
            << static_cast<int>(c.op) << " " << c.a << " " << c.b;

    // Just above the floor the quotient is faded in smoothly from 0.
    const float a = 1.0f, slightly = 0.00011f;
    // With a +60 dB limit the quotient may reach 1000. Staying under 5 % of 1/0.00011 (about 455)
    // therefore shows that the fade near the floor, not the limit, keeps the result small.
    const float small = arithmetic(Op::Divide, &a, &slightly, -80, 60);
    EXPECT_GT(small, 0.0f);
    EXPECT_LT(small, 0.05f * (1.0f / slightly));
}

TEST(ArithmeticProcessor, MissingOperandBReadsAsSilence)
{
    using Op = ArithmeticProcessor::Operation;
    const float a = 0.3f;
    // A null B reads as 0. Add and Subtract give A, Multiply gives 0, and Divide gives 0 because 0
    // is below the floor. A null A gives 0 - 0.3.
    EXPECT_EQ(arithmetic(Op::Add, &a, nullptr), 0.3f);
    EXPECT_EQ(arithmetic(Op::Subtract, &a, nullptr), 0.3f);
    EXPECT_EQ(arithmetic(Op::Multiply, &a, nullptr), 0.0f);
    EXPECT_EQ(arithmetic(Op::Divide, &a, nullptr), 0.0f);
    EXPECT_EQ(arithmetic(Op::Subtract, nullptr, &a), -0.3f);
}

TEST(ArithmeticProcessor, RejectsBadParametersAndKeepsState)
{
    using Op = ArithmeticProcessor::Operation;
    ArithmeticProcessor p;
    ASSERT_TRUE(p.setParams(Op::Multiply, false, -80.0, 20.0));
    const double nan = std::nan("");
    struct Case
    {
        int op;
        double floorDb, limitDb;
    };
    // Operations must be 0 to 3, the floor between -180 and -20 dB, and the limit between 0 and 60
    // dB. NaN is refused in either, and both ends of each range are accepted below.
    for (const auto& c : {Case{4, -80, 20}, Case{-1, -80, 20}, Case{0, -181, 20}, Case{0, -19.9, 20}, Case{0, nan, 20},
                          Case{0, -80, -0.1}, Case{0, -80, 60.1}, Case{0, -80, nan}})
        EXPECT_FALSE(p.setParams(static_cast<Op>(c.op), false, c.floorDb, c.limitDb)) << c.op << " " << c.floorDb;
    EXPECT_TRUE(p.setParams(Op::Divide, false, -180.0, 0.0));
    EXPECT_TRUE(p.setParams(Op::Divide, false, -20.0, 60.0));
    const float a = 0.5f, b = 0.25f;
    ArithmeticProcessor kept;
    ASSERT_TRUE(kept.setParams(Op::Multiply, false, -80.0, 20.0));
    EXPECT_FALSE(kept.setParams(Op::Add, false, -10.0, 20.0));
    float out = 0.0f;
    kept.processBlock(&a, &b, &out, 1);
    // The refused Add call leaves Multiply in place, so 0.5 x 0.25 gives 0.125.
    EXPECT_EQ(out, 0.125f);
}

TEST(ArithmeticProcessor, BypassFadesToOperandAAtTheMixStep)
{
    using Op = ArithmeticProcessor::Operation;
    ArithmeticProcessor p;
    p.prepare(fs, 1.0 / 240.0);
    ASSERT_TRUE(p.setParams(Op::Multiply, true, -80.0, 20.0)); // first call jumps
    const std::vector<float> a(600, 0.5f), b(600, 0.0f);
    std::vector<float> y(600);
    p.processBlock(a.data(), b.data(), y.data(), 10);
    EXPECT_EQ(y[0], 0.5f);
    ASSERT_TRUE(p.setParams(Op::Multiply, false, -80.0, 20.0));
    // Leaving bypass fades from A (0.5) to A x B (0) in 240 steps of 0.5/240, across a block
    // boundary at sample 100.
    p.processBlock(a.data(), b.data(), y.data(), 100);
    p.processBlock(a.data() + 100, b.data() + 100, y.data() + 100, 500);
    const float step = 0.5f / 240.0f;
    EXPECT_NEAR(y[0], 0.5f - step, 1e-6f);
    EXPECT_LE(maxStep(y, 0, 600), step + 1e-6f);
    EXPECT_NE(y[238], 0.0f);
    // Sample 239 is the 240th step and lands exactly on 0.
    for (std::size_t i = 239; i < 600; ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
}

// ---------------------------------------------------------------------------
// ShelvingFilterProcessor

namespace
{
using Type = ShelvingFilterProcessor::Type;

// Evaluates |H(e^jω)| with z^-1 = e^-jω and a0 taken as 1. ω is in radians per sample, so 0 is DC
// and π is Nyquist.
double magnitudeAt(const BiquadCoefficients& c, double omega)
{
    const std::complex<double> z1 = std::polar(1.0, -omega);
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1));
}
} // namespace

TEST(ShelvingFilterProcessor, FirstOrderShelvesHaveTheirShelfGains)
{
    for (double gainDb : {-12.0, 6.0, 20.0})
    {
        const double a2 = std::pow(10.0, gainDb / 20.0);
        BiquadCoefficients low, high;
        ASSERT_TRUE(ShelvingFilterProcessor::designFirstOrder(Type::Low, fs, 500.0, gainDb, low));
        ASSERT_TRUE(ShelvingFilterProcessor::designFirstOrder(Type::High, fs, 500.0, gainDb, high));
        // The low shelf has gain a2 at DC and unity at Nyquist, and the high shelf the reverse.
        EXPECT_NEAR(magnitudeAt(low, 0.0), a2, 1e-9);
        EXPECT_NEAR(magnitudeAt(low, std::numbers::pi), 1.0, 1e-9);
        EXPECT_NEAR(magnitudeAt(high, 0.0), 1.0, 1e-9);
        EXPECT_NEAR(magnitudeAt(high, std::numbers::pi), a2, 1e-9);
        // Half the shelf (in dB) at the corner.
        const double corner = 2.0 * std::numbers::pi * 500.0 / fs;
        // At the 500 Hz corner, a first-order shelf gives half its decibel gain, to within 0.05
        // dB.
        EXPECT_NEAR(20.0 * std::log10(magnitudeAt(low, corner)), gainDb / 2.0, 0.05);
    }
    BiquadCoefficients flat;
    ASSERT_TRUE(ShelvingFilterProcessor::designFirstOrder(Type::High, fs, 500.0, 0.0, flat));
    // A 0 dB shelf must reduce to exact identity coefficients.
    EXPECT_EQ(flat, BiquadCoefficients::identity());
}

TEST(ShelvingFilterProcessor, RejectsBadParameters)
{
    ShelvingFilterProcessor p;
    const double nan = std::nan("");
    // The arguments are rate, type, order, frequency, gain and Q. Any NaN is refused, and the
    // order must be 1 or 2.
    EXPECT_FALSE(p.setParams(20.0, Type::Low, 1, 5.0, 6.0, 0.7)); // 0.499 x 20 Hz < 10 Hz
    EXPECT_FALSE(p.setParams(nan, Type::Low, 1, 100.0, 6.0, 0.7));
    EXPECT_FALSE(p.setParams(fs, Type::Low, 1, nan, 6.0, 0.7));
    EXPECT_FALSE(p.setParams(fs, Type::Low, 1, 100.0, nan, 0.7));
    EXPECT_FALSE(p.setParams(fs, Type::Low, 1, 100.0, 6.0, nan));
    EXPECT_FALSE(p.setParams(fs, Type::Low, 3, 100.0, 6.0, 0.7));
    EXPECT_FALSE(p.setParams(fs, Type::Low, 0, 100.0, 6.0, 0.7));
    // At 21 Hz, 0.499 x 21 is about 10.48, which is above the 10 Hz floor. The 5 Hz request is
    // therefore accepted even though it lies below the floor.
    EXPECT_TRUE(p.setParams(21.0, Type::Low, 1, 5.0, 6.0, 0.7));
}

TEST(ShelvingFilterProcessor, ZeroGainPassesAudioAndHighFrequenciesAreClamped)
{
    const auto x = sine(2000, 1234.0, 0.5);
    for (int order : {1, 2})
    {
        ShelvingFilterProcessor flat;
        ASSERT_TRUE(flat.setParams(fs, Type::High, order, 2000.0, 0.0, 0.7));
        std::vector<float> y(x.size());
        flat.processBlock(x.data(), y.data(), static_cast<unsigned>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i], 1e-6f) << order << " " << i;
    }

    ShelvingFilterProcessor above, atLimit;
    ASSERT_TRUE(above.setParams(fs, Type::Low, 2, 30000.0, 6.0, 0.7));
    ASSERT_TRUE(atLimit.setParams(fs, Type::Low, 2, 0.499 * fs, 6.0, 0.7));
    std::vector<float> a(x.size()), b(x.size());
    above.processBlock(x.data(), a.data(), 2000);
    atLimit.processBlock(x.data(), b.data(), 2000);
    // A 30 kHz request and 0.499 x fs give identical output, so frequencies above that point are
    // clamped to it.
    EXPECT_EQ(a, b);
}

TEST(ShelvingFilterProcessor, ParameterOrderAndBypassChangesAreClickFree)
{
    const auto x = sine(8000, 150.0, 0.5);
    struct Change
    {
        const char* name;
        double gainDb;
        int order;
        bool bypass;
    };
    const Change changes[] = {
        {"gain", 12.0, 1, false},
        {"gain second order", 12.0, 2, false},
        {"order", 6.0, 2, false},
        {"bypass", 6.0, 1, true},
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        ShelvingFilterProcessor p;
        // The second-order gain case starts at order 2 so that only the gain changes. The "order"
        // case keeps 6 dB and moves from order 1 to 2.
        const int startOrder = std::string(change.name) == "gain second order" ? 2 : 1;
        ASSERT_TRUE(p.setParams(fs, Type::Low, startOrder, 300.0, 6.0, 0.7));
        p.setBypassed(false, 240);
        const auto y = runWithChange(
            x, 64, 4096, [&](const float* in, float* out, unsigned n) { p.processBlock(in, out, n); },
            [&] {
                ASSERT_TRUE(p.setParams(fs, Type::Low, change.order, 300.0, change.gainDb, 0.7));
                p.setBypassed(change.bypass, 240);
            });
        const float before = maxStep(y, 2000, 4096);
        const float after = maxStep(y, 6000, 8000);
        // The change lands at sample 4096, the start of block 64. Through the fades, no step may
        // exceed 2 % above the larger of the steady steps before and after, plus 1e-4.
        EXPECT_LE(maxStep(y, 4096, 6000), std::max(before, after) * 1.02f + 1e-4f);
        EXPECT_FALSE(p.isCrossfading());
        EXPECT_FALSE(p.isOrderRamping());
        EXPECT_FALSE(p.isBypassRamping());
        if (change.bypass)
        {
            // Bypass fades over 240 samples and is exact from 4096 + 239 on.
            for (std::size_t i = 4096 + 239; i < x.size(); ++i)
                ASSERT_EQ(y[i], x[i]) << i;
        }
    }
}

TEST(ShelvingFilterProcessor, FadesEndAfterFiveMilliseconds)
{
    ShelvingFilterProcessor p;
    ASSERT_TRUE(p.setParams(fs, Type::High, 1, 1000.0, 3.0, 0.7));
    // Order, gain and bypass all change before any audio runs, so the three fades start together.
    ASSERT_TRUE(p.setParams(fs, Type::High, 2, 1000.0, -3.0, 0.7));
    p.setBypassed(true, 240);
    const auto x = sine(480, 440.0, 0.3);
    std::vector<float> y(480);
    p.processBlock(x.data(), y.data(), 239);
    EXPECT_TRUE(p.isOrderRamping());
    EXPECT_TRUE(p.isBypassRamping());
    // The 240th sample ends the order and bypass fades at once. With bypass complete, that sample
    // equals the input exactly.
    p.processBlock(x.data() + 239, y.data() + 239, 1);
    EXPECT_FALSE(p.isOrderRamping());
    EXPECT_FALSE(p.isBypassRamping());
    EXPECT_EQ(y[239], x[239]);

    // Reset jumps every fade to its end.
    ASSERT_TRUE(p.setParams(fs, Type::High, 1, 1000.0, 9.0, 0.7));
    p.setBypassed(false, 240);
    p.reset();
    EXPECT_FALSE(p.isCrossfading());
    EXPECT_FALSE(p.isOrderRamping());
    EXPECT_FALSE(p.isBypassRamping());
}

// ---------------------------------------------------------------------------

TEST(UtilityProcessors, ProcessingNeitherAllocatesNorLocks)
{
    Gain gain;
    MeterProcessor meter;
    OutputSignalGuard guardProcessor;
    SampleDelay delay;
    ArithmeticProcessor arithmeticProcessor;
    ShelvingFilterProcessor shelf;
    meter.prepare(fs);
    guardProcessor.prepare(fs);
    delay.prepare(2400, fs);
    arithmeticProcessor.prepare(fs, 1.0 / 240.0);
    const auto x = sine(1024, 100.0, 0.5);
    std::vector<float> y(1024);

    corvana::test::RealtimeGuard guard;
    for (int round = 0; round < 4; ++round)
    {
        const bool odd = round % 2 == 1;
        gain.setParams(fs, odd ? -6.0 : 3.0, false, odd);
        delay.setParams(odd ? 100 : 10, false);
        // `round` 0 to 3 selects each of the four operations in turn. Alternating the other
        // settings makes every `setParams` start a new fade or ramp.
        arithmeticProcessor.setParams(static_cast<ArithmeticProcessor::Operation>(round), odd, -80.0, 20.0);
        shelf.setParams(fs, odd ? ShelvingFilterProcessor::Type::High : ShelvingFilterProcessor::Type::Low, odd ? 2 : 1,
                        500.0, odd ? 6.0 : -6.0, 0.7);
        shelf.setBypassed(odd, 240);
        for (unsigned block : {1u, 32u, 256u, 1024u})
        {
            gain.processBlock(x.data(), y.data(), block);
            meter.process(y.data(), static_cast<int>(block));
            guardProcessor.process(y.data(), static_cast<int>(block));
            delay.processBlock(x.data(), y.data(), block);
            arithmeticProcessor.processBlock(x.data(), y.data(), y.data(), block);
            shelf.processBlock(y.data(), y.data(), block);
        }
        meter.reset();
        delay.reset();
        shelf.reset();
        // The resets and `snapToTarget` run under the guard too, so they must not allocate or lock
        // either.
        gain.snapToTarget();
        guardProcessor.reset();
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}
