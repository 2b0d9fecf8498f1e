// Each Block kind as the callback runs it, and the offline renderer.

#include "EngineTestSupport.h"

#include "dsp/CrossoverFilterBank.h"
#include "dsp/ParametricEQ.h"
#include "engine/OfflineRenderer.h"
#include "model/ProjectDocument.h"

#include <cmath>
#include <limits>

namespace speaker::test
{
namespace
{
// A fixed-seed 32-bit linear congruential generator gives the same noise on every run, so expected
// values can index it directly.
std::vector<float> pseudoNoise(int samples, float amplitude)
{
    std::vector<float> x(static_cast<size_t>(samples));
    std::uint32_t state = 12345u;
    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state become a value in [0, 1). This is mapped to [−1, 1) and
        // scaled by amplitude.
        v = amplitude * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f);
    }
    return x;
}

struct BlockCase
{
    const char* name;
    ProcessingModuleKind kind;
    // Applied to the Block's settings when the graph is built. An empty function, as for the FIR
    // default and math cases, leaves the defaults.
    std::function<void(InsertedModuleSettings&)> configure;
    // Expected output sample k from inputs a and b (input 2 feeds port "b" of math Blocks).
    std::function<float(const std::vector<float>& a, const std::vector<float>& b, size_t k)> expected;
    // The default tolerance is tight; filter cases that pass through biquad arithmetic widen it to
    // 1e-5.
    double tolerance = 1e-6;
};

// Keeps test listings readable: gtest would otherwise print the bytes of the case.
[[maybe_unused]] void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Combines the engine fixture with per-case parameters, so each BlockCase runs as its own named
// test.
class BlockKinds : public EngineTest, public ::testing::WithParamInterface<BlockCase>
{
};

} // namespace

TEST_P(BlockKinds, ProcessInTheCallback)
{
    const auto& c = GetParam();
    // Two inputs and one output, matching the input and output nodes declared next.
    Graph g(2, 1);
    g.input("in1", 0).input("in2", 1).output("out1", 0).block("node1", c.kind, c.configure);
    g.wire("in1", "node1").wire("node1", "out1");
    // Math Blocks take their second operand on port "b", fed from input 2.
    if (isMathModuleKind(kind(c.kind)))
        g.wire("in2", "node1", "b");
    start(g);

    // Only the second half is compared, once fades and ramps have finished.
    constexpr int total = 16384;
    const auto a = pseudoNoise(total, 0.3f);
    // A constant-magnitude alternating signal gives math Blocks a second operand whose every
    // sample is known.
    const auto b = alternating(0.5f, total);
    const auto out = process({ a, b }, total);
    for (size_t k = 8192; k < static_cast<size_t>(total); ++k) // fades and ramps are over
        ASSERT_NEAR(out[0][k], c.expected(a, b, k), c.tolerance) << c.name << " sample " << k;
}

// Delay: 1000 µs at the default 48 kHz is 48 samples. FirTaps: taps {0.5, 0, −0.25} give y[k] =
// 0.5·a[k] − 0.25·a[k−2]. Filter cases at 0 dB gain, or bypassed, must pass the input unchanged
// within their tolerance. Math cases combine input 1 and input 2 per sample.
INSTANTIATE_TEST_SUITE_P(
    Callback, BlockKinds,
    ::testing::Values(
        BlockCase { "GainWithPolarity", ProcessingModuleKind::gain, [](auto& p) { p.gainDb = -6.0; p.polarityInverted = true; },
                    [](const auto& a, const auto&, size_t k) { return static_cast<float>(-a[k] * dbToGain(-6.0)); } },
        BlockCase { "GainBypassed", ProcessingModuleKind::gain, [](auto& p) { p.gainDb = -20.0; p.bypassed = true; },
                    [](const auto& a, const auto&, size_t k) { return a[k]; } },
        BlockCase { "Delay", ProcessingModuleKind::delay, [](auto& p) { p.delayUs = 1000.0; },
                    [](const auto& a, const auto&, size_t k) { return a[k - 48]; } },
        BlockCase { "FirDefaultIsIdentity", ProcessingModuleKind::firFilter, {}, [](const auto& a, const auto&, size_t k) { return a[k]; } },
        BlockCase { "FirTaps", ProcessingModuleKind::firFilter, [](auto& p) { p.fir = { true, "t.txt", 48000, { 0.5f, 0.0f, -0.25f } }; },
                    [](const auto& a, const auto&, size_t k) { return 0.5f * a[k] - 0.25f * a[k - 2]; } },
        BlockCase { "IirBypassedPassesUnchanged", ProcessingModuleKind::iirFilter,
                    [](auto& p) { p.bypassed = true; p.eqBandCount = 2; p.eq[0] = { true, 5, 1000.0, 12.0, 2.0 }; },
                    [](const auto& a, const auto&, size_t k) { return a[k]; } },
        BlockCase { "IirFlatBandsPassUnchanged", ProcessingModuleKind::iirFilter,
                    [](auto& p) { p.eqBandCount = 3; p.eq[0] = { true, 5, 1000.0, 0.0, 2.0 }; p.eq[1] = { false, 3, 200.0, 0.0, 0.7 }; },
                    [](const auto& a, const auto&, size_t k) { return a[k]; }, 1e-5 },
        BlockCase { "PeakingAtZeroDb", ProcessingModuleKind::peakingFilter, [](auto& p) { p.eq[0] = { true, 5, 1000.0, 0.0, 1.0 }; },
                    [](const auto& a, const auto&, size_t k) { return a[k]; }, 1e-5 },
        BlockCase { "ShelfAtZeroDb", ProcessingModuleKind::lowShelvingFilter, [](auto& p) { p.eq[0] = { true, 1, 300.0, 0.0, 0.7 }; },
                    [](const auto& a, const auto&, size_t k) { return a[k]; }, 1e-5 },
        BlockCase { "LowPassBypassed", ProcessingModuleKind::lowPassFilter, [](auto& p) { p.bypassed = true; p.lowPassOrder = 4; },
                    [](const auto& a, const auto&, size_t k) { return a[k]; } },
        BlockCase { "Add", ProcessingModuleKind::add, {}, [](const auto& a, const auto& b, size_t k) { return a[k] + b[k]; } },
        BlockCase { "Subtract", ProcessingModuleKind::subtract, {}, [](const auto& a, const auto& b, size_t k) { return a[k] - b[k]; } },
        BlockCase { "Multiply", ProcessingModuleKind::multiply, {}, [](const auto& a, const auto& b, size_t k) { return a[k] * b[k]; } }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A Block added while DSP runs lands in a slot no node used before, at a rate
// other than the processors' defaults: it sounds as the same processor
// prepared by hand at that rate, so it was made and prepared on the way in.
struct FreshSlotCase
{
    const char* name;
    ProcessingModuleKind kind;
    std::function<void(InsertedModuleSettings&)> configure;
    // What the Block makes of inputs a and b at 96 kHz, in blocks of 256.
    std::function<std::vector<float>(const std::vector<float>& a, const std::vector<float>& b)> reference;
    // Zero tolerance demands an exact match, as for Delay and Add; filter cases set 1e-5.
    double tolerance = 0.0;
};

[[maybe_unused]] void PrintTo(const FreshSlotCase& c, std::ostream* os) { *os << c.name; }

class FreshSlotKinds : public EngineTest, public ::testing::WithParamInterface<FreshSlotCase>
{
};

// x is taken by value and processed in place in 256-sample chunks, with a shorter last chunk. This
// matches the engine block size the test starts with.
template <typename Processor>
std::vector<float> inBlocks(Processor&& process, std::vector<float> x)
{
    for (size_t start = 0; start < x.size(); start += 256)
        process(x.data() + start, static_cast<unsigned>(std::min<size_t>(256, x.size() - start)));
    return x;
}

// 96 kHz is chosen away from 48 kHz, so a processor left at a default rate would sound different.
// The 1000 µs delay becomes 96 samples here.
constexpr double kFreshRate = 96000.0;

TEST_P(FreshSlotKinds, SoundPreparedWhenAddedWhileRunning)
{
    const auto& c = GetParam();
    Graph before(2, 1);
    // Before the edit, input 1 goes straight to output 1 with no Block.
    before.input("in1", 0).input("in2", 1).output("out1", 0).wire("in1", "out1");
    // The copy keeps the same input and output nodes. Its connections are cleared so only the
    // wiring through node1 remains.
    Graph after = before;
    after.settings.connections.clear();
    after.block("node1", c.kind, c.configure).wire("in1", "node1").wire("node1", "out1");
    if (isMathModuleKind(kind(c.kind)))
        after.wire("in2", "node1", "b");

    constexpr int total = 32768;
    const auto a = pseudoNoise(total, 0.3f);
    const auto b = alternating(0.5f, total);
    start(before, kFreshRate, 256);
    // Running some audio first means the Block is added to a graph that is already processing.
    process({ a, b }, 4096);
    std::string error;
    // The edit replaces nodes and connections wholesale; returning true accepts it.
    ASSERT_TRUE(engine->applyCanvasEdit([&](AppSettings& s, std::string&) {
        s.nodes = after.settings.nodes;
        s.connections = after.settings.connections;
        return true;
    }, error)) << error;
    // The inputs are fed again from sample 0, so output index k lines up with the reference
    // computed over a from its start.
    const auto out = process({ a, b }, total);
    const auto expected = c.reference(a, b);
    for (size_t k = 16384; k < static_cast<size_t>(total); ++k) // fades and ramps are over
        ASSERT_NEAR(out[0][k], expected[k], c.tolerance) << c.name << " sample " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Callback, FreshSlotKinds,
    ::testing::Values(
        FreshSlotCase { "Delay", ProcessingModuleKind::delay, [](auto& p) { p.delayUs = 1000.0; },
                        [](const auto& a, const auto&) {
                            std::vector<float> y(a.size(), 0.0f);
                            // The first 96 samples stay zero, and everything else is a shifted by
                            // 96 samples, 1000 µs at 96 kHz.
                            std::copy(a.begin(), a.end() - 96, y.begin() + 96);
                            return y;
                        } },
        FreshSlotCase { "Add", ProcessingModuleKind::add, {},
                        [](const auto& a, const auto& b) {
                            std::vector<float> y(a.size());
                            // Per-sample sum of a and b, the expected Add output.
                            std::transform(a.begin(), a.end(), b.begin(), y.begin(), std::plus<float>());
                            return y;
                        } },
        FreshSlotCase { "IirBands", ProcessingModuleKind::iirFilter,
                        [](auto& p) { p.eqBandCount = 2; p.eq[0] = { true, 5, 1000.0, 6.0, 2.0 }; p.eq[1] = { true, 1, 200.0, -4.0, 0.7 }; },
                        [](const auto& a, const auto&) {
                            ParametricEQ16Band eq(kFreshRate);
                            // The settings order is {enabled, type, frequency, gain, q}, while
                            // setBandParams takes frequency, q, gain. Type 5 here corresponds to
                            // Peaking and type 1 to LowShelf.
                            eq.setBandParams(0, ParametricEQ::Peaking, 1000.0, 2.0, 6.0);
                            eq.setBandParams(1, ParametricEQ::LowShelf, 200.0, 0.7, -4.0);
                            // Bands 2 to 15 are disabled so only the two configured bands shape
                            // the reference.
                            for (unsigned band = 2; band < 16; ++band)
                                eq.setBandEnabled(band, false);
                            // In-place processing of a copy of a, in the same 256-sample chunks as
                            // the engine.
                            return inBlocks([&](float* x, unsigned n) { eq.processBlock(x, x, n); }, a);
                        },
                        1e-5 },
        FreshSlotCase { "LowPassLinkwitzRiley", ProcessingModuleKind::lowPassFilter,
                        [](auto& p) { p.lowPassOrder = 4; p.lowPassShape = 1; p.eq[0].frequencyHz = 800.0; p.eq[0].q = 0.7071067811865476; },
                        [](const auto& a, const auto&) {
                            LowPassFilterBank bank(kFreshRate);
                            // lowPassShape 1 corresponds to crossoverType(order, true). The q is
                            // 1/√2.
                            bank.setParams(crossoverType(4, true), 4, 800.0, 0.7071067811865476);
                            // State is cleared before processing, as for a freshly prepared Block.
                            bank.reset();
                            return inBlocks([&](float* x, unsigned n) { bank.processBlock(x, x, n); }, a);
                        },
                        1e-5 },
        FreshSlotCase { "HighPassButterworth", ProcessingModuleKind::highPassFilter,
                        [](auto& p) { p.highPassOrder = 3; p.eq[0].frequencyHz = 300.0; p.eq[0].q = 0.7071067811865476; },
                        [](const auto& a, const auto&) {
                            HighPassFilterBank bank(kFreshRate);
                            // lowPassShape is not set here, and the reference uses
                            // crossoverType(3, false).
                            bank.setParams(crossoverType(3, false), 3, 300.0, 0.7071067811865476);
                            bank.reset();
                            return inBlocks([&](float* x, unsigned n) { bank.processBlock(x, x, n); }, a);
                        },
                        1e-5 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

using FilterBlocksTest = EngineTest;

TEST_F(FilterBlocksTest, LowPassesStopTheNyquistTone)
{
    // The alternating signal sits at half the sample rate, far above 1 kHz.
    Graph g(1, 2);
    g.input("in1", 0).output("out1", 0).output("out2", 1);
    // Order-4 low-pass at 1 kHz with shape 1.
    g.block("node1", ProcessingModuleKind::lowPassFilter, [](auto& p) { p.lowPassOrder = 4; p.lowPassShape = 1; p.eq[0].frequencyHz = 1000.0; });
    // A single enabled IIR band of type 3 at 1 kHz with 0 dB gain, expected like the low-pass to
    // stop a Nyquist tone.
    g.block("node2", ProcessingModuleKind::iirFilter, [](auto& p) { p.eqBandCount = 1; p.eq[0] = { true, 3, 1000.0, 0.0, 0.7 }; });
    g.wire("in1", "node1").wire("node1", "out1").wire("in1", "node2").wire("node2", "out2");
    start(g);
    const auto out = process({ alternating(0.5f, 16384) }, 16384);
    // Both outputs must stay below 1e-3 once the fades are over.
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 8192; k < out[c].size(); ++k)
            ASSERT_LT(std::abs(out[c][k]), 1e-3f) << "output " << c + 1 << " sample " << k;
}

TEST(OfflineRendererTest, RendersAReferenceProjectAndStopsOnNonFiniteInput)
{
    AppSettings project;
    std::string error;
    ASSERT_TRUE(readProjectFile(juce::File(CORVANA_BENCH_PROJECTS_DIR).getChildFile("reference-3way-stereo.corv"), project, error)) << error;
    // The stored project has master mute on, so the nonzero peaks below show the renderer
    // releasing it.
    ASSERT_TRUE(project.masterMute) << "the renderer must release master mute itself";

    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open(project, 48000.0, 256, 2, error)) << error;
    SteppingClock clock(1.0e-5);
    renderer.getEngine().setClock(&clock);
    EXPECT_EQ(renderer.outputChannels(), 6);

    std::vector<float> in(256);
    std::vector<std::vector<float>> out(6, std::vector<float>(256));
    // Every renderer input points at the same buffer, so all inputs carry the same tone.
    std::vector<const float*> inPointers(static_cast<size_t>(renderer.inputChannels()), in.data());
    std::vector<float*> outPointers;
    for (auto& o : out)
        outPointers.push_back(o.data());
    std::vector<float> peaks(6, 0.0f);
    for (int block = 0; block < 200; ++block)
    {
        for (int k = 0; k < 256; ++k)
            in[static_cast<size_t>(k)] = 0.3f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 700.0 * (block * 256 + k) / 48000.0));
        ASSERT_TRUE(renderer.process(inPointers.data(), outPointers.data()));
        for (size_t c = 0; c < 6; ++c)
            for (const float v : out[c])
                peaks[c] = std::max(peaks[c], std::abs(v));
    }
    // Every one of the six outputs must carry some signal after 200 blocks.
    for (size_t c = 0; c < 6; ++c)
        EXPECT_GT(peaks[c], 1e-4f) << "output " << c + 1;

    // A single NaN in the input must show up as a pending safety stop for non-finite output. The
    // return of this process call is not checked.
    in[7] = std::numeric_limits<float>::quiet_NaN();
    renderer.process(inPointers.data(), outPointers.data());
    EXPECT_EQ(renderer.getEngine().getPendingSafetyStop(), safetyStopNonFiniteOutput);
}
} // namespace speaker::test
