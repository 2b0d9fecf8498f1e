// Parameter paths: what each path stores, its clamps and its messages, and
// which edits reach the runtime mirror directly.

#include "EngineTestSupport.h"

#include "engine/AudioEngineImpl.h"

#include <functional>

namespace speaker::test
{
namespace
{
// in1 -> node1 (Low Pass) -> out1, plus Blocks of other kinds, and a chain
// module on each side.
Graph parameterProject()
{
    Graph g(2, 3);
    g.input("in1", 0).output("out1", 0).output("out2", 1);
    // Band 0 is enabled as a second-order low-pass. The type row later replaces it by name
    // ("peaking") and reads back the stored integer.
    g.block("node1", ProcessingModuleKind::lowPassFilter, [](auto& p) {
        p.eq[0].type = static_cast<int>(FilterType::lowPass2nd);
        p.eq[0].enabled = true;
    });
    // The project gets a filter (node2), a non-filter (node3 gain) and a divide Block (node4). The
    // rows use them to check which parameters each kind accepts and which messages each kind
    // refuses with.
    g.block("node2", ProcessingModuleKind::peakingFilter);
    g.block("node3", ProcessingModuleKind::gain);
    g.block("node4", ProcessingModuleKind::divide);
    // With two active bands, raising eqBandCount to 4 switches bands 2 and 3 on. That lets the
    // growth and publish checks see exactly which bands change.
    g.block("node5", ProcessingModuleKind::iirFilter, [](auto& p) { p.eqBandCount = 2; });
    // node6 is a high-pass Block. Its frequency clamps to 23952 Hz like node1's, and it carries
    // highPassOrder.
    g.block("node6", ProcessingModuleKind::highPassFilter);
    g.wire("in1", "node1").wire("node1", "out1");
    // module1 goes into output 0's chain as a peaking filter, placed among the built-in stages by
    // moduleOrder. Paths such as "outputs.0.modules.module1" resolve to it by this id.
    InsertedModuleSettings module;
    module.id = "module1";
    module.kind = static_cast<int>(ProcessingModuleKind::peakingFilter);
    g.settings.outputs[0].insertedModules.push_back(module);
    g.settings.outputs[0].moduleOrder = { "gain", "module1", "iir", "delay" };
    // push_back stored a copy, so the output's module1 stays a peaking filter. Input 0 gets its
    // own module1, a delay. That is why input filter paths and setFilterParameters on it are
    // refused, while delayUs is accepted.
    module.kind = static_cast<int>(ProcessingModuleKind::delay);
    g.settings.inputs[0].insertedModules.push_back(module);
    g.settings.inputs[0].moduleOrder = { "fir", "module1" };
    return g;
}

// One setParameter call and its expectation. A refused row must leave error equal to message and
// must leave the settings and their revision untouched. An accepted row with a reader must read
// back expected.
struct PathCase
{
    const char* path;
    juce::var value;
    bool accepted;
    const char* message; // on refusal
    // Left empty for accepted rows whose stored value is not checked; the test calls it only when
    // it is set.
    std::function<double(const AppSettings&)> read = {};
    double expected = 0.0;
};

// Returns the processor settings of the canvas node with this id. The id must exist, because the
// pointer from findCanvasNode is dereferenced directly.
const InsertedModuleSettings& block(const AppSettings& s, const char* id) { return findCanvasNode(s, id)->processor; }

// The rows pin down these ranges. Master volume is -100..0 dB (5 -> 0, -150 -> -100). Input volume
// goes up to 12 dB and output gain up to 20 dB. Physical channels are 1..64, inputIndex is -1..15,
// and indices 16 and up are refused. Filter frequency is 18..22000 Hz, or up to 23952 Hz on low-
// and high-pass Blocks. Delays go up to 10000 us, the divide floor down to -180 dB, and
// eqBandCount is 1..16.
std::vector<PathCase> pathCases()
{
    // NaN is refused for volume, filter, gain and divide values, each with its own message.
    // eqBandCount is the exception: it accepts NaN and stores 1.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // delaySamples rounds to whole samples at the open 48 kHz device. For example 24.4 becomes 24
    // samples, and 24 / 48000 s = 500 us. 1000 samples would be about 20833 us, which clamps to
    // 10000.
    return {
        { "masterVolumeDb", 5.0, true, "", [](auto& s) { return s.masterVolumeDb; }, 0.0 },
        { "masterVolumeDb", -150.0, true, "", [](auto& s) { return s.masterVolumeDb; }, -100.0 },
        { "masterVolumeDb", nan, false, "Volume must be a finite number." },
        { "masterVolume", 1.0, false, "Unknown parameter path." },
        { "inputs.0", 1.0, false, "Unknown parameter path." },
        { "inputs.16.mute", true, false, "" },
        // 2^32 and 2^32 + 1 must not wrap around to inputs 0 and 1.
        { "inputs.4294967296.mute", true, false, "" },
        { "outputs.4294967297.eq.0.frequencyHz", 100.0, false, "" },
        { "inputs.3.physicalChannel", 0, true, "", [](auto& s) { return s.inputs[3].physicalChannel; }, 1 },
        { "inputs.3.physicalChannel", 99, true, "", [](auto& s) { return s.inputs[3].physicalChannel; }, 64 },
        { "inputs.1.volumeDb", 40.0, true, "", [](auto& s) { return s.inputs[1].volumeDb; }, 12.0 },
        { "inputs.0.fir.enabled", false, true, "", [](auto& s) { return s.inputs[0].fir.enabled ? 1.0 : 0.0; }, 0.0 },
        { "inputs.0.foo", 1.0, false, "Unknown input parameter path." },
        { "inputs.0.modules.module9.gainDb", 1.0, false, "The inserted input module no longer exists." },
        { "inputs.0.modules.module1.delayUs", 20000.0, true, "", [](auto& s) { return s.inputs[0].insertedModules[0].delayUs; }, 10000.0 },
        { "inputs.0.modules.module1.volumeDb", 1.0, false, "" },
        { "outputs.0.foo", 1.0, false, "Unknown parameter path." },
        { "outputs.0.inputIndex", -5, true, "", [](auto& s) { return s.outputs[0].inputIndex; }, -1 },
        { "outputs.0.inputIndex", 40, true, "", [](auto& s) { return s.outputs[0].inputIndex; }, 15 },
        { "outputs.0.gainDb", 50.0, true, "", [](auto& s) { return s.outputs[0].gainDb; }, 20.0 },
        { "outputs.0.eq.3.frequencyHz", 30000.0, true, "", [](auto& s) { return s.outputs[0].eq[3].frequencyHz; }, 22000.0 },
        { "outputs.0.eq.3.frequencyHz", nan, false, "Filter parameters must be finite." },
        { "outputs.0.eq.16.q", 1.0, false, "" },
        { "outputs.0.eq.0.width", 1.0, false, "" },
        { "outputs.0.delaySamples", 24.4, true, "", [](auto& s) { return s.outputs[0].delayUs; }, 500.0 },
        { "outputs.0.modules.module1.volumeDb", 1.0, false, "Unknown inserted module parameter." },
        { "outputs.0.modules.module1.eq.0", 1.0, false, "Unknown inserted module parameter path." },
        { "outputs.0.modules.module2.gainDb", 1.0, false, "The inserted module no longer exists." },
        { "outputs.0.modules.module1.eq.0.frequencyHz", 5.0, true, "", [](auto& s) { return s.outputs[0].insertedModules[0].eq[0].frequencyHz; }, 18.0 },
        { "outputs.0.a.b.c", 1.0, false, "Unknown parameter path." },
        { "nodes.node1.eq.0.frequencyHz", 30000.0, true, "", [](auto& s) { return block(s, "node1").eq[0].frequencyHz; }, 23952.0 },
        { "nodes.node2.eq.0.frequencyHz", 30000.0, true, "", [](auto& s) { return block(s, "node2").eq[0].frequencyHz; }, 22000.0 },
        { "nodes.node2.eq.0.frequencyHz", 5.0, true, "", [](auto& s) { return block(s, "node2").eq[0].frequencyHz; }, 18.0 },
        { "nodes.node2.eq.0.gainDb", nan, false, "Filter parameters must be finite." },
        { "nodes.node1.eq.0.type", "peaking", true, "", [](auto& s) { return block(s, "node1").eq[0].type; }, 0 },
        { "nodes.node1.eq.16.q", 1.0, false, "" },
        { "nodes.node1.delaySamples", 1000.0, true, "", [](auto& s) { return block(s, "node1").delayUs; }, 10000.0 },
        { "nodes.node1.delaySamples", 24.4, true, "", [](auto& s) { return block(s, "node1").delayUs; }, 500.0 },
        { "nodes.node1.delayUs", 20000.0, true, "", [](auto& s) { return block(s, "node1").delayUs; }, 10000.0 },
        { "nodes.node1.volumeDb", 1.0, false, "Unknown DSP Block parameter." },
        { "nodes.node1.gain.x", 1.0, false, "Unknown DSP Block parameter path." },
        { "nodes.node1.eq.0", 1.0, false, "Unknown DSP Block parameter path." },
        { "nodes.node9.gainDb", 1.0, false, "The DSP Block no longer exists." },
        { "nodes.in1.gainDb", 1.0, false, "The DSP Block no longer exists." },
        { "nodes.node3.shelfOrder", 1, false, "Shelving filter order must be 1 or 2." },
        { "nodes.node1.lowPassShape", "Linkwitz-Riley", false, "Linkwitz-Riley requires an even Low Pass Filter order of 4, 6, or 8." },
        { "nodes.node3.lowPassShape", "Butterworth", false, "Low Pass Filter shape is unavailable for this Block." },
        { "nodes.node1.lowPassOrder", 2.5, false, "Low Pass Filter order must be an integer from 1 to 8." },
        { "nodes.node6.highPassOrder", 9, false, "High Pass Filter order must be an integer from 1 to 8." },
        { "nodes.node4.divideFloorDb", -500.0, true, "", [](auto& s) { return block(s, "node4").divideFloorDb; }, -180.0 },
        { "nodes.node4.divideLimitDb", nan, false, "Divide safety parameters must be finite numbers." },
        { "nodes.node3.divideLimitDb", 10.0, false, "" },
        { "nodes.node3.gainDb", nan, false, "Gain must be a finite number." },
        { "nodes.node3.eqBandCount", 99, true, "", [](auto& s) { return block(s, "node3").eqBandCount; }, 16 },
        { "nodes.node3.eqBandCount", nan, true, "", [](auto& s) { return block(s, "node3").eqBandCount; }, 1 },
        { "foo.bar.baz", 1.0, false, "Unknown parameter path." },
    };
}
} // namespace

// Every test here starts with the device open at 48 kHz with 256-sample buffers and
// parameterProject applied. DSP is started only by tests that call run().
class ParameterPathTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        openDevice(48000.0, 256);
        apply(parameterProject());
    }

    // The runtime slot of a canvas node, and the revisions a value edit may raise there.
    size_t slot(const char* id)
    {
        const auto& d = engine->getImpl();
        // The slot is the node's index in settings.nodes, found by pointer difference. The runtime
        // mirror's nodes are read at that same index, so node1, fourth in the project after in1,
        // out1 and out2, is slot 3.
        return static_cast<size_t>(findCanvasNode(d.settings, id) - d.settings.nodes.data());
    }
    std::vector<std::int64_t> revisions(size_t s)
    {
        const auto& node = engine->getImpl().nodes[s];
        std::vector<std::int64_t> r;
        // Band revisions come first in slot order and the delay revision comes last. The last
        // entry therefore sits at index kMaxEqBands, the one the bypass step raises.
        for (const auto& band : node.bands)
            r.push_back(band.revision.load());
        r.push_back(node.delayRevision.load());
        return r;
    }
};

TEST_F(ParameterPathTest, EveryPathStoresItsClampedValueOrRefusesWithItsMessage)
{
    for (const auto& c : pathCases())
    {
        // The project is re-applied for each row, so accepted rows (clamped volumes, a grown band
        // count) never carry into the next row's starting state.
        apply(parameterProject());
        const auto before = engine->getSettings();
        const auto revision = engine->getSettingsRevision();
        // Preset to a non-matching text, so a refusal has to overwrite error for the message check
        // to pass. An accepted call's leftover text is only printed as context.
        std::string error = "stale";
        const bool ok = engine->setParameter(c.path, c.value, error);
        EXPECT_EQ(ok, c.accepted) << c.path << ": " << error;
        if (! c.accepted)
        {
            EXPECT_EQ(error, c.message) << c.path;
            // A refusal changes neither the settings nor their revision.
            EXPECT_EQ(engine->getSettings(), before) << c.path;
            EXPECT_EQ(engine->getSettingsRevision(), revision) << c.path;
        }
        else
        {
            // Every accepted row raises the revision, including rows whose value was clamped on
            // the way in.
            EXPECT_GT(engine->getSettingsRevision(), revision) << c.path;
            if (c.read)
            {
                EXPECT_DOUBLE_EQ(c.read(engine->getSettings()), c.expected) << c.path;
            }
        }
    }
}

TEST_F(ParameterPathTest, FilterShapeAndOrderInteract)
{
    std::string error;
    // Linkwitz-Riley needs an even order of 4, 6 or 8, so the order is raised first. Lowering it
    // to 3 afterwards is not refused; instead the shape falls back to Butterworth.
    ASSERT_TRUE(engine->setParameter("nodes.node1.lowPassOrder", 4, error)) << error;
    ASSERT_TRUE(engine->setParameter("nodes.node1.lowPassShape", "Linkwitz-Riley", error)) << error;
    EXPECT_EQ(block(engine->getSettings(), "node1").lowPassShape, static_cast<int>(FilterShape::linkwitzRiley));
    ASSERT_TRUE(engine->setParameter("nodes.node1.lowPassOrder", 3, error)) << error;
    EXPECT_EQ(block(engine->getSettings(), "node1").lowPassShape, static_cast<int>(FilterShape::butterworth));
}

TEST_F(ParameterPathTest, GrowingTheBandCountResetsOnlyTheNewBands)
{
    std::string error;
    // Band 2 lies outside the two active bands, yet the write is accepted. The 6 dB it stores is
    // thrown away when the count grows.
    ASSERT_TRUE(engine->setParameter("nodes.node5.eq.2.gainDb", 6.0, error));
    ASSERT_TRUE(engine->setParameter("nodes.node5.eqBandCount", 4, error));
    auto p = block(engine->getSettings(), "node5");
    // Bands that become active get the defaults: enabled, peaking, 1000 Hz, 0 dB, Q 1.
    for (const int b : { 2, 3 })
        EXPECT_EQ(p.eq[static_cast<size_t>(b)], (EqBandSettings { true, static_cast<int>(FilterType::peaking), 1000.0, 0.0, 1.0 }));
    ASSERT_TRUE(engine->setParameter("nodes.node5.eq.3.gainDb", 3.0, error));
    // Shrinking the count keeps stored values: band 3's 3 dB is still there after the count drops
    // to 2.
    ASSERT_TRUE(engine->setParameter("nodes.node5.eqBandCount", 2, error));
    EXPECT_EQ(block(engine->getSettings(), "node5").eq[3].gainDb, 3.0);
}

TEST_F(ParameterPathTest, LockedTerminalsAcceptOnlyMuteAndSolo)
{
    auto g = parameterProject();
    // out2 is output 1, in1 is input 0 and node3 is the gain Block. Each of them is locked.
    g.node("out2").locked = true;
    g.node("in1").locked = true;
    g.node("node3").locked = true;
    apply(g);
    std::string error;
    // Mute and solo pass a lock; every other edit below is refused with a message naming the kind
    // of node.
    EXPECT_TRUE(engine->setParameter("outputs.1.mute", true, error));
    EXPECT_TRUE(engine->setParameter("inputs.0.solo", true, error));
    EXPECT_FALSE(engine->setParameter("outputs.1.volumeDb", -3.0, error));
    EXPECT_EQ(error, "Unlock this Output before changing its settings.");
    EXPECT_FALSE(engine->setParameter("inputs.0.volumeDb", -3.0, error));
    EXPECT_EQ(error, "Unlock this Input before changing its settings.");
    EXPECT_FALSE(engine->setParameter("nodes.node3.gainDb", -3.0, error));
    EXPECT_EQ(error, "Unlock this Block before changing its settings.");
    // The lock check comes before the kind check. node3 is a gain Block, which unlocked is refused
    // as "The Filter no longer exists.", yet here the unlock message wins.
    EXPECT_FALSE(engine->setFilterParameters("nodes.node3", 100.0, 0.0, 1.0, error));
    EXPECT_EQ(error, "Unlock this Block before changing its settings.");
}

TEST_F(ParameterPathTest, RoutingAndPhysicalOutputsWaitForStop)
{
    // With DSP running, output physical channel and routing edits are refused. Input channel and
    // filter edits still apply.
    run();
    std::string error;
    EXPECT_FALSE(engine->setParameter("outputs.3.physicalChannel", 2, error));
    EXPECT_EQ(error, "Stop DSP before changing a physical output.");
    EXPECT_FALSE(engine->setParameter("outputs.0.inputIndex", 1, error));
    EXPECT_EQ(error, "Stop DSP before changing routing.");
    EXPECT_TRUE(engine->setParameter("inputs.3.physicalChannel", 2, error)) << error;
    EXPECT_TRUE(engine->setParameter("nodes.node1.eq.0.frequencyHz", 500.0, error)) << error;
}

TEST_F(ParameterPathTest, DirectEditsReachTheRuntimeMirrorAndPublishedOnesRepublish)
{
    auto& d = engine->getImpl();
    std::string error;
    const auto analysis = engine->getAnalysisRevision();
    // Each of the five edits below raises the analysis revision by one, which is checked at the
    // end as analysis + 5.
    ASSERT_TRUE(engine->setParameter("outputs.1.volumeDb", -6.0, error));
    EXPECT_EQ(d.outputs[1].volumeDb.load(), -6.0);
    ASSERT_TRUE(engine->setParameter("inputs.2.physicalChannel", 5, error));
    // Channels are one-based in the settings and zero-based in the mirror: channel 5 becomes
    // device channel 4.
    EXPECT_EQ(d.inputs[2].deviceChannel.load(), 4);
    ASSERT_TRUE(engine->setParameter("masterVolumeDb", -10.0, error));
    EXPECT_EQ(d.masterVolumeDb.load(), -10.0);
    // Delay and band edits do not show up as a copied value here. Each raises the revision of the
    // one delay line or band it changed, by exactly one.
    const auto delay = d.outputs[0].delayRevision.load();
    ASSERT_TRUE(engine->setParameter("outputs.0.delayUs", 100.0, error));
    EXPECT_EQ(d.outputs[0].delayRevision.load(), delay + 1);
    const auto band = d.outputs[0].bandRevisions[2].load();
    ASSERT_TRUE(engine->setParameter("outputs.0.eq.2.q", 2.0, error));
    EXPECT_EQ(d.outputs[0].bandRevisions[2].load(), band + 1);
    EXPECT_EQ(engine->getAnalysisRevision(), analysis + 5);
    EXPECT_TRUE(engine->hasUnsavedChanges());

    // A node band is published: the slot's band revision moves.
    const auto slotRevision = d.nodes[3].bands[0].revision.load();
    // node1 sits in slot 3 of the mirror, after in1, out1 and out2. Its band 0 is rewritten and
    // its revision rises.
    ASSERT_TRUE(engine->setParameter("nodes.node1.eq.0.frequencyHz", 500.0, error));
    EXPECT_GT(d.nodes[3].bands[0].revision.load(), slotRevision);
    EXPECT_EQ(d.nodes[3].bands[0].frequencyHz.load(), 500.0);
}

TEST_F(ParameterPathTest, FilterParametersSetBandZeroOfFiltersOnly)
{
    std::string error;
    // node3 is a gain Block, so it counts as no Filter for this call.
    EXPECT_FALSE(engine->setFilterParameters("nodes.node3", 100.0, 0.0, 1.0, error));
    EXPECT_EQ(error, "The Filter no longer exists.");
    EXPECT_FALSE(engine->setFilterParameters("nodes.node2", std::nan(""), 0.0, 1.0, error));
    EXPECT_EQ(error, "Filter parameters must be finite.");
    // Each value is clamped: 5 Hz becomes 18, 30 dB becomes 20 and Q 0.01 becomes 0.1.
    ASSERT_TRUE(engine->setFilterParameters("nodes.node2", 5.0, 30.0, 0.01, error)) << error;
    const auto band = block(engine->getSettings(), "node2").eq[0];
    EXPECT_EQ(band.frequencyHz, 18.0);
    EXPECT_EQ(band.gainDb, 20.0);
    EXPECT_EQ(band.q, 0.1);
    // An inserted peaking module takes the same call by its path. There 30000 Hz clamps to 22000,
    // while on the high-pass node6 it clamps to 23952.
    ASSERT_TRUE(engine->setFilterParameters("outputs.0.modules.module1", 30000.0, -1.0, 2.0, error)) << error;
    EXPECT_EQ(engine->getSettings().outputs[0].insertedModules[0].eq[0].frequencyHz, 22000.0);
    ASSERT_TRUE(engine->setFilterParameters("nodes.node6", 30000.0, 0.0, 1.0, error)) << error;
    EXPECT_EQ(block(engine->getSettings(), "node6").eq[0].frequencyHz, 23952.0);
    // Input 0's module1 is a delay, so it is refused just like a non-filter Block.
    EXPECT_FALSE(engine->setFilterParameters("inputs.0.modules.module1", 100.0, 0.0, 1.0, error));
    EXPECT_EQ(error, "The Filter no longer exists.");
}

TEST_F(ParameterPathTest, AllOutputMuteIgnoresLocksAndCoversUsedOutputs)
{
    auto g = parameterProject();
    g.node("out1").locked = true;
    apply(g);
    // Mutes the first three output slots, locked out1 included, and no others. The mirror of
    // output 0 is muted at once.
    engine->setAllOutputMute(true);
    const auto s = engine->getSettings();
    for (int i = 0; i < kMaxOutputs; ++i)
        EXPECT_EQ(s.outputs[static_cast<size_t>(i)].mute, i < 3) << i;
    EXPECT_TRUE(engine->getImpl().outputs[0].mute.load());
}

// A parameter edit writes the edited Block's values only and raises the
// revisions of what changed; the mirror then reads as a full publish would write it.
TEST_F(ParameterPathTest, BlockEditsPublishOnlyTheChangedValues)
{
    auto& d = engine->getImpl();
    // Collects every value a full publish writes into the mirror, in slot and band order. Two
    // snapshots compare equal only if all published values match.
    const auto values = [&] {
        std::vector<double> v;
        for (const auto& n : d.nodes)
        {
            v.insert(v.end(), { double(n.valid.load()), double(n.kind.load()), double(n.sourceA.load()), double(n.sourceB.load()),
                                double(n.processorKind.load()), double(n.bypassed.load()), n.gainDb.load(), n.delayUs.load(),
                                double(n.shelfOrder.load()), double(n.lowPassOrder.load()), double(n.lowPassShape.load()),
                                n.divideFloorDb.load(), n.divideLimitDb.load() });
            for (const auto& b : n.bands)
                v.insert(v.end(), { double(b.enabled.load()), double(b.type.load()), b.frequencyHz.load(), b.gainDb.load(), b.q.load() });
        }
        return v;
    };
    const size_t iir = slot("node5");
    const size_t peaking = slot("node2");
    auto expected = revisions(iir);
    const auto untouched = revisions(peaking);
    const auto settingsRevision = engine->getSettingsRevision();
    std::string error;

    ASSERT_TRUE(engine->setParameter("nodes.node5.eq.1.gainDb", 3.0, error)) << error;
    // Only band 1's revision rises; the other bands and the delay keep theirs.
    ++expected[1];
    EXPECT_EQ(revisions(iir), expected);
    EXPECT_EQ(d.nodes[iir].bands[1].gainDb.load(), 3.0);
    ASSERT_TRUE(engine->setParameter("nodes.node5.eq.1.gainDb", 3.0, error)) << error; // the same value again
    // Writing an unchanged value raises no revision.
    EXPECT_EQ(revisions(iir), expected);
    ASSERT_TRUE(engine->setParameter("nodes.node5.eqBandCount", 4, error)) << error; // bands 2 and 3 switch on
    ++expected[2];
    ++expected[3];
    EXPECT_EQ(revisions(iir), expected);
    EXPECT_TRUE(d.nodes[iir].bands[3].enabled.load());
    ASSERT_TRUE(engine->setParameter("nodes.node5.bypassed", true, error)) << error; // the Delay reads bypass with its revision
    // The last entry is the slot's delay revision.
    ++expected[kMaxEqBands];
    EXPECT_EQ(revisions(iir), expected);
    // node2 saw none of these edits and keeps all of its revisions.
    EXPECT_EQ(revisions(peaking), untouched);
    // Four accepted setParameter calls, the repeated value included, each raise the settings
    // revision once.
    EXPECT_EQ(engine->getSettingsRevision(), settingsRevision + 4);

    // setFilterParameters writes band 0 only, so only that revision of node2 moves and node5 is
    // left as it was.
    ASSERT_TRUE(engine->setFilterParameters("nodes.node2", 250.0, -4.0, 2.0, error)) << error;
    auto peakingExpected = untouched;
    ++peakingExpected[0];
    EXPECT_EQ(revisions(peaking), peakingExpected);
    EXPECT_EQ(revisions(iir), expected);

    const auto afterEdits = values();
    {
        // A full publish, run under settingsLock, rewrites every slot. Identical values afterwards
        // show that the incremental edits left the mirror exactly as a full publish leaves it.
        const juce::ScopedLock lock(d.settingsLock);
        d.publishSettings();
    }
    EXPECT_EQ(values(), afterEdits);
}

// Deleting a Block's band moves the later bands down: a value edit of that
// Block. applyParameterEdit publishes values too, unless the edit rewired the graph.
TEST_F(ParameterPathTest, BandDeletionAndProjectEditsPublishValuesUnlessTheGraphChanged)
{
    auto& d = engine->getImpl();
    const size_t iir = slot("node5");
    const size_t peaking = slot("node2");
    std::string error;
    // Four active bands, with 3 dB on band 1 and 6 dB on band 2, so the shift after a deletion is
    // visible.
    ASSERT_TRUE(engine->setParameter("nodes.node5.eqBandCount", 4, error)) << error;
    ASSERT_TRUE(engine->setParameter("nodes.node5.eq.1.gainDb", 3.0, error)) << error;
    ASSERT_TRUE(engine->setParameter("nodes.node5.eq.2.gainDb", 6.0, error)) << error;

    auto expected = revisions(iir);
    const auto untouched = revisions(peaking);
    // Deleting band 1 of node5 moves bands 2 and 3 down to 1 and 2 and disables band 3. Three band
    // revisions rise; band 0 and the delay keep theirs.
    ASSERT_TRUE(engine->deleteEqBand("node", 0, 1, "node5", error)) << error;
    for (const size_t moved : { 1u, 2u, 3u })
        ++expected[moved];
    EXPECT_EQ(revisions(iir), expected);
    EXPECT_EQ(revisions(peaking), untouched);
    // The former band 2's 6 dB now sits in band 1.
    EXPECT_EQ(d.nodes[iir].bands[1].gainDb.load(), 6.0);
    EXPECT_FALSE(d.nodes[iir].bands[3].enabled.load());

    const auto order = d.executionOrderLength.load();
    // This project edit leaves the graph alone, so it publishes values only. The input volume
    // reaches the mirror, and node2's band 0 revision rises by one while its band 1 and all of
    // node5 stay put.
    engine->applyParameterEdit([](AppSettings& s) {
        s.inputs[0].volumeDb = -6.0;
        findCanvasNode(s, "node2")->processor.eq[0].gainDb = 4.0;
    });
    EXPECT_EQ(d.inputs[0].volumeDb.load(), -6.0);
    EXPECT_EQ(revisions(iir), expected);
    EXPECT_EQ(revisions(peaking)[0], untouched[0] + 1);
    EXPECT_EQ(revisions(peaking)[1], untouched[1]);

    // Clearing every connection rewires the graph. The execution order gets shorter, and out1 is
    // left with no source (-1).
    engine->applyParameterEdit([](AppSettings& s) { s.connections.clear(); });
    EXPECT_LT(d.executionOrderLength.load(), order);
    EXPECT_EQ(d.nodes[slot("out1")].sourceA.load(), -1);
}
} // namespace speaker::test
