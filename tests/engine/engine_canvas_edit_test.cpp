// Canvas, Subsystem and chain editing: ids, clamps, lock rules, clipboards and
// the wiring the operations leave behind.

#include "EngineTestSupport.h"

#include "engine/CanvasGraphEditing.h"
#include "model/CanvasValidation.h"

namespace speaker::test
{
namespace
{
// Returns the first connection whose target matches. When a port is given, it compares the port as
// resolved by effectiveTargetPort, so a wire stored without a port still matches the target's
// default port. The pointer refers into s.connections, so it is only usable while s is alive and
// unchanged. It returns nullptr when nothing matches.
const CanvasConnectionSettings* wireInto(const AppSettings& s, const std::string& target, const std::string& port = {})
{
    for (const auto& c : s.connections)
        if (c.target == target && (port.empty() || effectiveTargetPort(s, c.target, c.targetPort) == port))
            return &c;
    return nullptr;
}

// Any wire from source to target counts, whatever target port it lands on; a Subsystem port
// endpoint string works as either end.
bool joined(const AppSettings& s, const std::string& source, const std::string& target)
{
    return std::any_of(s.connections.begin(), s.connections.end(), [&](const auto& c) { return c.source == source && c.target == target; });
}

// in1 -> B1 -> B2 -> out1 with two free Blocks beside.
Graph chainProject()
{
    // out2 is placed but left unwired, so only out1 is occupied when tests later try to paste or
    // wire into outputs.
    Graph g(1, 2);
    g.input("in1", 0).output("out1", 0).output("out2", 1);
    g.block("node1", ProcessingModuleKind::gain, [](auto& p) { p.gainDb = -6.0; });
    g.block("node2", ProcessingModuleKind::gain, [](auto& p) { p.gainDb = -3.0; });
    // Each line uses the comma operator to set both coordinates. The Blocks sit at x 200 and 400
    // on the same row, and the grouping tests measure port placement against these positions.
    g.node("node1").x = 200, g.node("node1").y = 100;
    g.node("node2").x = 400, g.node("node2").y = 100;
    g.wire("in1", "node1").wire("node1", "node2").wire("node2", "out1");
    return g;
}
} // namespace

using CanvasEditTest = EngineTest;

// The ids node1 and node3 are taken, so the smallest free id is node2. Once node2 is used, the
// next one is node4. Each kind starts from its own defaults: a low shelf at 100 Hz, and a low-pass
// with Q equal to 1/sqrt(2).
TEST_F(CanvasEditTest, NewBlocksTakeTheSmallestFreeIdAndTheirKindDefaults)
{
    Graph g(1, 1);
    g.block("node1", ProcessingModuleKind::gain).block("node3", ProcessingModuleKind::gain);
    apply(g);
    std::string id, error;
    // Out-of-range positions are clamped rather than refused: 1e9 becomes 100000 and -1e9 becomes
    // -100000, as the next checks on x and y show.
    ASSERT_TRUE(engine->addCanvasModule(kind(ProcessingModuleKind::lowShelvingFilter), 1e9, -1e9, {}, id, error)) << error;
    EXPECT_EQ(id, "node2");
    const auto settings = engine->getSettings(); // a copy: the node must not outlive it
    const auto* node = findCanvasNode(settings, "node2");
    EXPECT_EQ(node->processor.eq[0].frequencyHz, 100.0);
    EXPECT_EQ(node->processor.eq[0].type, static_cast<int>(FilterType::lowShelf));
    EXPECT_EQ(node->x, 100000.0);
    EXPECT_EQ(node->y, -100000.0);
    // With node1, node2 and node3 now present, the smallest free id is node4.
    ASSERT_TRUE(engine->addCanvasModule(kind(ProcessingModuleKind::lowPassFilter), 0, 0, {}, id, error));
    EXPECT_EQ(id, "node4");
    EXPECT_EQ(findCanvasNode(engine->getSettings(), id)->processor.eq[0].q, 0.7071067811865476);

    // Each refused kind gets its own message, and no Block is added for it.
    struct Refusal { int kind; const char* message; };
    for (const auto& r : { Refusal { kind(ProcessingModuleKind::iirFilter), "IIR Filter is no longer available." },
                           Refusal { kind(ProcessingModuleKind::empty), "Choose a DSP Block type." } })
    {
        EXPECT_FALSE(engine->addCanvasModule(r.kind, 0, 0, {}, id, error));
        EXPECT_EQ(error, r.message);
    }
    // Giving a parent Subsystem id that is not in the project fails before any Block is created.
    EXPECT_FALSE(engine->addCanvasModule(kind(ProcessingModuleKind::gain), 0, 0, "submodule9", id, error));
    EXPECT_EQ(error, "The Subsystem no longer exists.");
    // A NaN coordinate is refused, unlike the huge finite values above, which are only clamped.
    EXPECT_FALSE(engine->addCanvasModule(kind(ProcessingModuleKind::gain), std::nan(""), 0, {}, id, error));
    EXPECT_EQ(error, "Canvas positions must be finite numbers.");
}

// The new terminal index must be exactly the current channel count. With 4 outputs, index 4
// creates out5 on physical channel 5 (1-based), with no input routed (-1). The speaker
// configuration then switches to custom.
TEST_F(CanvasEditTest, TerminalsGrowTheProjectOneChannelAtATime)
{
    apply(Graph(2, 4));
    std::string id, error;
    ASSERT_TRUE(engine->addCanvasTerminal("Output", 4, 760, 0, id, error)) << error;
    EXPECT_EQ(id, "out5");
    const auto s = engine->getSettings();
    EXPECT_EQ(s.outputCount, 5);
    EXPECT_EQ(s.speakerConfiguration, "custom");
    EXPECT_EQ(s.outputs[4].inputIndex, -1);
    EXPECT_EQ(s.outputs[4].physicalChannel, 5);
    // Index 6 would skip index 5, so it is refused as not sequential.
    EXPECT_FALSE(engine->addCanvasTerminal("Output", 6, 0, 0, id, error));
    EXPECT_EQ(error, "Inputs and outputs can be added sequentially up to 16 channels.");
    // Index 4 now belongs to out5, which the earlier call placed.
    EXPECT_FALSE(engine->addCanvasTerminal("Output", 4, 0, 0, id, error));
    EXPECT_EQ(error, "That input or output is already on the canvas.");
    EXPECT_FALSE(engine->addCanvasTerminal("Block", 0, 0, 0, id, error));
    EXPECT_EQ(error, "Choose an input or output terminal.");
    // Index 1 lies within the two existing inputs, so its terminal is placed and inputCount stays
    // at 2 instead of growing.
    ASSERT_TRUE(engine->addCanvasTerminal("Input", 1, 72, 0, id, error));
    EXPECT_EQ(engine->getSettings().inputCount, 2);
}

// A target input holds at most one wire. Connecting a second source to out1 replaces the first
// wire rather than adding one beside it.
TEST_F(CanvasEditTest, WiresReplaceTheOccupantOfAnInputAndRepeatIdempotently)
{
    Graph g(2, 1);
    g.input("in1", 0).input("in2", 1).output("out1", 0).block("node1", ProcessingModuleKind::add);
    apply(g);
    std::string first, second, again, error;
    // first is reused as a scratch output id by later calls, so only second and again are
    // compared.
    ASSERT_TRUE(engine->connectCanvasNodes("in1", "out1", {}, {}, first, error)) << error;
    ASSERT_TRUE(engine->connectCanvasNodes("in2", "out1", {}, {}, second, error)) << error;
    auto s = engine->getSettings();
    // Only one connection remains after the second call: in2 has replaced in1 as the feed of out1.
    EXPECT_EQ(s.connections.size(), 1u);
    EXPECT_EQ(wireInto(s, "out1")->source, "in2");
    // Repeating an existing wire gives back the id that connection already has, so no duplicate is
    // made.
    ASSERT_TRUE(engine->connectCanvasNodes("in2", "out1", {}, {}, again, error));
    EXPECT_EQ(again, second);
    ASSERT_TRUE(engine->connectCanvasNodes("in1", "node1", {}, {}, first, error));
    // No target port was given, yet the stored wire names port a of the add Block. The check reads
    // targetPort directly, not the effective port.
    EXPECT_EQ(wireInto(engine->getSettings(), "node1")->targetPort, "a");
    // A wire from a Block into itself fails with the generic invalid-connection message.
    EXPECT_FALSE(engine->connectCanvasNodes("node1", "node1", {}, "b", first, error));
    EXPECT_EQ(error, "The canvas contains an invalid connection.");
    EXPECT_FALSE(engine->disconnectCanvasConnection("connection99", error));
    EXPECT_EQ(error, "The signal connection no longer exists.");
}

// node1 and in1 are locked, so the chain wire in1 -> node1 has both ends locked.
TEST_F(CanvasEditTest, LockedItemsRefuseTheirEdits)
{
    auto g = chainProject();
    g.node("node1").locked = true;
    g.node("in1").locked = true;
    apply(g);
    std::string error, id;
    // A move onto a locked Block fails silently: it returns false and leaves the error empty.
    EXPECT_FALSE(engine->moveCanvasNode("node1", 0, 0, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(engine->removeCanvasSelection({ "node1" }, {}, error));
    EXPECT_EQ(error, "Unlock the selected Block before deleting it.");
    // The message says the wire can be deleted once one of its ends is unlocked.
    EXPECT_FALSE(engine->disconnectCanvasConnection("connection1", error));
    EXPECT_EQ(error, "Unlock one of the connected Blocks before deleting this connection.");
    // node2 -> node1 would replace node1's existing feed from in1, whose two ends are both locked.
    EXPECT_FALSE(engine->connectCanvasNodes("node2", "node1", {}, {}, id, error));
    EXPECT_EQ(error, "Unlock one of the connected Blocks before replacing this connection.");
    // The revision is captured here so the next checks can show which lock calls count as a
    // change.
    const auto revision = engine->getSettingsRevision();
    // The batch is all-or-nothing. Because nodeX is unknown, node2 stays unlocked even though it
    // exists.
    EXPECT_FALSE(engine->setCanvasItemsLocked({ "node2", "nodeX" }, true, error));
    EXPECT_EQ(error, "The selected Canvas item no longer exists.");
    EXPECT_FALSE(findCanvasNode(engine->getSettings(), "node2")->locked);
    // Locking an already locked item succeeds, but the revision does not change.
    EXPECT_TRUE(engine->setCanvasItemsLocked({ "node1" }, true, error));
    EXPECT_EQ(engine->getSettingsRevision(), revision);
    // Unlocking is a real change, so the revision rises by exactly one.
    EXPECT_TRUE(engine->setCanvasItemsLocked({ "node1" }, false, error));
    EXPECT_EQ(engine->getSettingsRevision(), revision + 1);
    // Once unlocked, node1 moves again, and its position is clamped the same way as when a Block
    // is added.
    EXPECT_TRUE(engine->moveCanvasNode("node1", 1e9, -1e9, error));
    EXPECT_EQ(findCanvasNode(engine->getSettings(), "node1")->x, 100000.0);
}

// The copied Blocks span (100,100) to (300,200), whose centre is (200,150). Pasting at (0,0)
// shifts them by (-200,-150), so node3 lands at (-100,-50) and node4 at (100,50). The wire between
// them is copied too.
TEST_F(CanvasEditTest, SelectionsPasteAroundTheTargetPointAndDropTakenWires)
{
    auto g = chainProject();
    g.node("node1").x = 100, g.node("node1").y = 100;
    g.node("node2").x = 300, g.node("node2").y = 200;
    apply(g);
    std::string error;
    ASSERT_TRUE(engine->copyCanvasSelection({ "node1", "node2" }, error)) << error;
    std::vector<std::string> ids;
    ASSERT_TRUE(engine->pasteCanvasSelection(0, 0, {}, ids, error)) << error;
    // The new ids follow the order of the selection and take the smallest free ids.
    ASSERT_EQ(ids, (std::vector<std::string> { "node3", "node4" }));
    auto s = engine->getSettings();
    EXPECT_EQ(findCanvasNode(s, "node3")->x, -100.0);
    EXPECT_EQ(findCanvasNode(s, "node3")->y, -50.0);
    EXPECT_EQ(findCanvasNode(s, "node4")->x, 100.0);
    EXPECT_EQ(findCanvasNode(s, "node4")->y, 50.0);
    EXPECT_TRUE(joined(s, "node3", "node4"));

    // The wire into out1 comes along with the terminal, but out1 is taken.
    ASSERT_TRUE(engine->copyCanvasSelection({ "node2", "out1" }, error));
    // Only node5 is created. The out1 terminal is not duplicated, and out1 keeps its original feed
    // from node2 rather than the copied one.
    ASSERT_TRUE(engine->pasteCanvasSelection(0, 0, {}, ids, error)) << error;
    EXPECT_EQ(ids, (std::vector<std::string> { "node5" }));
    EXPECT_EQ(wireInto(engine->getSettings(), "out1")->source, "node2");

    // A selection holding only a terminal that is already placed makes the whole paste fail.
    ASSERT_TRUE(engine->copyCanvasSelection({ "in1" }, error));
    EXPECT_FALSE(engine->pasteCanvasSelection(0, 0, {}, ids, error));
    EXPECT_EQ(error, "The selected input or output is already on the canvas.");
    // After these failed calls the selection clipboard is empty, so the following paste is
    // refused.
    EXPECT_FALSE(engine->copyCanvasSelection({ "nothing" }, error));
    EXPECT_EQ(error, "Select one or more Canvas Blocks to copy.");
    EXPECT_FALSE(engine->pasteCanvasSelection(0, 0, {}, ids, error));
    EXPECT_EQ(error, "Copy a canvas selection before pasting.");
}

// The single-Block clipboard is checked on its own: pasting before any copy fails, and terminals
// cannot be copied.
TEST_F(CanvasEditTest, OneBlockCopiesAndPastesWithAFreshId)
{
    apply(chainProject());
    std::string error, id;
    EXPECT_FALSE(engine->pasteCanvasModule(0, 0, id, error));
    EXPECT_EQ(error, "Copy a DSP Block before pasting.");
    EXPECT_FALSE(engine->copyCanvasModule("in1", error));
    EXPECT_EQ(error, "Select a DSP Block to copy.");
    ASSERT_TRUE(engine->copyCanvasModule("node1", error));
    ASSERT_TRUE(engine->pasteCanvasModule(10, 20, id, error)) << error;
    // The first paste took node3, so the second one gets node4. Both carry node1's -6 dB gain.
    ASSERT_TRUE(engine->pasteCanvasModule(10, 20, id, error)) << error;
    EXPECT_EQ(id, "node4");
    const auto settings = engine->getSettings(); // a copy: the node must not outlive it
    const auto* node = findCanvasNode(settings, "node4");
    // The processor's own id follows the new node id and is not copied from node1.
    EXPECT_EQ(node->processor.id, "node4");
    EXPECT_EQ(node->processor.gainDb, -6.0);
}

TEST_F(CanvasEditTest, PastedFirBlocksFollowTheDeviceRate)
{
    // The copied FIR Block names a tap file designed at 48000 Hz. A paste is accepted only while
    // the device runs at that same rate.
    openDevice(48000.0, 256);
    Graph g(1, 1);
    g.block("node1", ProcessingModuleKind::firFilter, [](auto& p) {
        p.fir.fileName = "taps.txt";
        p.fir.sampleRateHz = 48000;
        p.fir.coefficients = { 0.5f, 0.5f };
    });
    apply(g);
    std::string error, id;
    ASSERT_TRUE(engine->copyCanvasModule("node1", error));
    ASSERT_TRUE(engine->pasteCanvasModule(0, 0, id, error)) << error;
    openDevice(96000.0, 256); // the placeholder rule does not touch loaded files
    EXPECT_FALSE(engine->pasteCanvasModule(0, 0, id, error));
    EXPECT_EQ(error, "The FIR design sample rate does not match the audio device sample rate.");
}

// inner holds node1 and node2 with port wires to in1 and out1. outer is an empty Subsystem created
// alongside.
TEST_F(CanvasEditTest, DeletingASubsystemTakesItsNestedContentsAndPortWires)
{
    auto g = chainProject();
    apply(g);
    std::string error, outer, inner;
    ASSERT_TRUE(engine->createCanvasSubmodule({ "node1", "node2" }, 300, 100, {}, inner, error)) << error;
    ASSERT_TRUE(engine->createCanvasSubmodule({}, 600, 100, {}, outer, error)) << error;
    // A locked Block inside the Subsystem is enough to block deleting the Subsystem.
    ASSERT_TRUE(engine->setCanvasItemsLocked({ "node2" }, true, error));
    EXPECT_FALSE(engine->removeCanvasSelection({ inner }, {}, error));
    EXPECT_EQ(error, "Unlock the selected Subsystem and its locked contents before deleting it.");
    ASSERT_TRUE(engine->setCanvasItemsLocked({ "node2" }, false, error));
    // Deleting it removes the nested Blocks, the Subsystem, its port wires and the chain wires. No
    // connections are left, yet the input count is untouched.
    ASSERT_TRUE(engine->removeCanvasSelection({ inner }, {}, error)) << error;
    const auto s = engine->getSettings();
    EXPECT_EQ(findCanvasNode(s, "node1"), nullptr);
    EXPECT_EQ(findCanvasSubmodule(s, inner), nullptr);
    EXPECT_EQ(s.connections.size(), 0u);
    EXPECT_EQ(s.inputCount, 1);
    // node1 went away with its Subsystem, so selecting it again fails.
    EXPECT_FALSE(engine->removeCanvasSelection({ "node1" }, {}, error));
    EXPECT_EQ(error, "The canvas selection no longer exists.");
}

// Grouping needs either an empty Subsystem or at least two Blocks, and every selected item must be
// a Block. The in1 terminal makes the second attempt fail.
TEST_F(CanvasEditTest, GroupingPlacesPortsAcrossTheBorderOnly)
{
    apply(chainProject());
    std::string error, id;
    EXPECT_FALSE(engine->createCanvasSubmodule({ "node1" }, 0, 0, {}, id, error));
    EXPECT_EQ(error, "Choose an empty Subsystem or select at least two Blocks.");
    EXPECT_FALSE(engine->createCanvasSubmodule({ "node1", "in1" }, 0, 0, {}, id, error));
    EXPECT_EQ(error, "Selected DSP Blocks must belong to the current Canvas.");
    ASSERT_TRUE(engine->createCanvasSubmodule({ "node1", "node2" }, 300, 100, {}, id, error)) << error;
    EXPECT_EQ(id, "submodule1");
    const auto s = engine->getSettings();
    const auto* group = findCanvasSubmodule(s, id);
    EXPECT_EQ(group->name, "Subsystem 1");
    // Exactly one wire crosses into the selection (in1 -> node1) and one crosses out (node2 ->
    // out1), so there is one port on each side.
    ASSERT_EQ(group->inputs.size(), 1u);
    ASSERT_EQ(group->outputs.size(), 1u);
    const auto in = canvasSubmoduleInputEndpoint(id, "input1");
    const auto out = canvasSubmoduleOutputEndpoint(id, "output1");
    // The ports sit outside the span of the grouped Blocks: the input at x 16, left of node1 at
    // 200, and the output at x 610, right of node2 at 400.
    EXPECT_EQ(group->inputs[0].x, 16.0);
    EXPECT_EQ(group->outputs[0].x, 610.0);
    // Each crossing wire is split at its port, while the inner wire node1 -> node2 is kept. That
    // leaves 3 - 2 + 4 = 5 connections, and the result still passes graph validation.
    EXPECT_TRUE(joined(s, "in1", in));
    EXPECT_TRUE(joined(s, in, "node1"));
    EXPECT_TRUE(joined(s, "node1", "node2"));
    EXPECT_TRUE(joined(s, "node2", out));
    EXPECT_TRUE(joined(s, out, "out1"));
    EXPECT_EQ(s.connections.size(), 5u);
    std::string validation;
    EXPECT_TRUE(validateCanvasGraph(s, validation)) << validation;
}

// With no Blocks inside, the ports are placed from the requested centre. At (300,200) they sit at
// x 90 and 510, which is 210 on either side, on the centre's row.
TEST_F(CanvasEditTest, EmptySubsystemsGetOnePortEachSide)
{
    apply(Graph(1, 1));
    std::string error, id;
    ASSERT_TRUE(engine->createCanvasSubmodule({}, 300, 200, {}, id, error)) << error;
    auto group = *findCanvasSubmodule(engine->getSettings(), id);
    EXPECT_EQ(group.inputs[0].id, "input1");
    EXPECT_EQ(group.inputs[0].x, 90.0);
    EXPECT_EQ(group.outputs[0].x, 510.0);
    EXPECT_EQ(group.outputs[0].y, 200.0);
    // At centre x 100 the left port would land at 100 - 210 = -110, but it is held at 16.
    ASSERT_TRUE(engine->createCanvasSubmodule({}, 100, 0, {}, id, error));
    EXPECT_EQ(findCanvasSubmodule(engine->getSettings(), id)->inputs[0].x, 16.0);
}

// Only port a of the add Block has a feed from outside. Port b still gets its own Subsystem input.
TEST_F(CanvasEditTest, MathInputsBecomePortsInPositionOrder)
{
    Graph g(1, 1);
    g.input("in1", 0).output("out1", 0);
    g.block("node1", ProcessingModuleKind::add).block("node2", ProcessingModuleKind::gain);
    g.node("node1").x = 300, g.node("node1").y = 100;
    g.node("node2").x = 500, g.node("node2").y = 100;
    g.wire("in1", "node1", "a").wire("node1", "node2").wire("node2", "out1");
    apply(g);
    std::string error, id;
    ASSERT_TRUE(engine->createCanvasSubmodule({ "node1", "node2" }, 400, 100, {}, id, error)) << error;
    const auto s = engine->getSettings();
    const auto* group = findCanvasSubmodule(s, id);
    ASSERT_EQ(group->inputs.size(), 2u);
    // The two ports sit 20 above and 20 below node1's row at y 100. input1 serves a and input2
    // serves b.
    EXPECT_EQ(group->inputs[0].y, 80.0);
    EXPECT_EQ(group->inputs[1].y, 120.0);
    EXPECT_EQ(wireInto(s, "node1", "a")->source, canvasSubmoduleInputEndpoint(id, "input1"));
    EXPECT_EQ(wireInto(s, "node1", "b")->source, canvasSubmoduleInputEndpoint(id, "input2"));
}

// The group is built by hand. input1 is fed by in1 and fans out to node1 and node2.b. input2 feeds
// node2.a but has no outer feed.
TEST_F(CanvasEditTest, UngroupingJoinsTheFeedToEveryInnerTarget)
{
    Graph g(1, 2);
    g.input("in1", 0).output("out1", 0).output("out2", 1);
    g.block("node1", ProcessingModuleKind::gain).block("node2", ProcessingModuleKind::add);
    CanvasSubmoduleSettings group;
    group.id = "submodule1";
    group.name = "Group";
    group.nodeIds = { "node1", "node2" };
    group.inputs = { { "input1", "Input 1", 0, 0, {} }, { "input2", "Input 2", 0, 0, {} } };
    g.settings.submodules.push_back(group);
    const auto in1 = canvasSubmoduleInputEndpoint("submodule1", "input1");
    const auto in2 = canvasSubmoduleInputEndpoint("submodule1", "input2");
    // in1 and in2 here are endpoint strings for the Subsystem ports, not the in1 terminal.
    g.wire("in1", in1).wire(in1, "node1").wire(in1, "node2", "b").wire(in2, "node2", "a");
    g.wire("node1", "out1").wire("node2", "out2");
    apply(g);
    std::string error;
    // Ungrouping joins each port's outer feed to every inner target of that port. input2 has no
    // outer feed, so node2.a is left unfed.
    ASSERT_TRUE(engine->ungroupCanvasSubmodule("submodule1", error)) << error;
    const auto s = engine->getSettings();
    EXPECT_TRUE(s.submodules.empty());
    EXPECT_EQ(wireInto(s, "node1")->source, "in1");
    EXPECT_EQ(wireInto(s, "node2", "b")->source, "in1");
    EXPECT_EQ(wireInto(s, "node2", "a"), nullptr);
}

// Moving the Subsystem's centre from (300,100) to (350,90) shifts its contents and ports by
// (+50,-10). node1 goes from 200 to 250 and the input port from 16 to 66.
TEST_F(CanvasEditTest, SubsystemsMoveRenameAndManageTheirPorts)
{
    apply(chainProject());
    std::string error, id, port;
    ASSERT_TRUE(engine->createCanvasSubmodule({ "node1", "node2" }, 300, 100, {}, id, error));
    ASSERT_TRUE(engine->moveCanvasSubmodule(id, 350, 90, error)) << error;
    auto s = engine->getSettings();
    EXPECT_EQ(findCanvasNode(s, "node1")->x, 250.0);
    EXPECT_EQ(findCanvasNode(s, "node1")->y, 90.0);
    EXPECT_EQ(findCanvasSubmodule(s, id)->inputs[0].x, 66.0);

    // A name made only of spaces is refused. Other names are trimmed and cut to 64 characters.
    EXPECT_FALSE(engine->renameCanvasSubmodule(id, "   ", error));
    EXPECT_EQ(error, "Enter a Subsystem name.");
    ASSERT_TRUE(engine->renameCanvasSubmodule(id, "  " + std::string(70, 'x') + " ", error));
    EXPECT_EQ(findCanvasSubmodule(engine->getSettings(), id)->name, std::string(64, 'x'));

    // New ports take the smallest free id. After input1 is removed, the next port added reuses
    // input1.
    ASSERT_TRUE(engine->addCanvasSubmodulePort(id, true, 0, 0, port, error)) << error;
    EXPECT_EQ(port, "input2");
    // Removing a port also drops its outer wire from in1.
    ASSERT_TRUE(engine->removeCanvasSubmodulePort(id, "input1", error)) << error;
    EXPECT_FALSE(joined(engine->getSettings(), "in1", canvasSubmoduleInputEndpoint(id, "input1")));
    ASSERT_TRUE(engine->addCanvasSubmodulePort(id, true, 0, 0, port, error));
    EXPECT_EQ(port, "input1");
    ASSERT_TRUE(engine->connectCanvasSubmodulePort(id, "input2", "node1", error)) << error;
    s = engine->getSettings();
    EXPECT_EQ(wireInto(s, "node1")->source, canvasSubmoduleInputEndpoint(id, "input2"));
    // A port may only be connected to a Block inside its own Subsystem.
    EXPECT_FALSE(engine->connectCanvasSubmodulePort(id, "input2", "in1", error));
    EXPECT_EQ(error, "Choose a DSP Block inside this Subsystem.");
    EXPECT_FALSE(engine->moveCanvasSubmodulePort(id, "input9", 0, 0, error));
    EXPECT_EQ(error, "The Subsystem port no longer exists.");
    // After the earlier add, remove and re-add, the input side holds two ports. Adding 62 more
    // reaches 64, and the 65th is refused.
    for (int k = 0; k < 62; ++k)
        ASSERT_TRUE(engine->addCanvasSubmodulePort(id, true, 0, 0, port, error)) << error;
    EXPECT_FALSE(engine->addCanvasSubmodulePort(id, true, 0, 0, port, error));
    EXPECT_EQ(error, "A Subsystem supports up to 64 ports per side.");

    // Locking an inner Block makes a move of the Subsystem fail silently, and makes ungrouping
    // fail with a message.
    ASSERT_TRUE(engine->setCanvasItemsLocked({ "node1" }, true, error));
    EXPECT_FALSE(engine->moveCanvasSubmodule(id, 0, 0, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(engine->ungroupCanvasSubmodule(id, error));
    EXPECT_EQ(error, "Unlock this Subsystem and its locked contents before dissolving it.");
}

// insertModule with side "right" of gain places module1 directly after gain in output 0's module
// order.
TEST_F(CanvasEditTest, ChainModulesInsertConfigureAndDelete)
{
    auto g = chainProject();
    g.settings.outputs[0].moduleOrder = { "gain", "iir", "delay" };
    apply(g);
    std::string error, id;
    ASSERT_TRUE(engine->insertModule("output", 0, "gain", "right", id, error)) << error;
    EXPECT_EQ(id, "module1");
    EXPECT_EQ(engine->getSettings().outputs[0].moduleOrder, (std::vector<std::string> { "gain", "module1", "iir", "delay" }));
    // Math kinds cannot be used inside a chain. A low-pass gets a second-order filter with Q equal
    // to 1/sqrt(2).
    EXPECT_FALSE(engine->configureModule("output", 0, "module1", kind(ProcessingModuleKind::divide), error));
    EXPECT_EQ(error, "Math Blocks are available on the Canvas only.");
    ASSERT_TRUE(engine->configureModule("output", 0, "module1", kind(ProcessingModuleKind::lowPassFilter), error)) << error;
    const auto module = engine->getSettings().outputs[0].insertedModules[0];
    EXPECT_EQ(module.eq[0].type, static_cast<int>(FilterType::lowPass2nd));
    EXPECT_EQ(module.eq[0].q, 0.7071067811865476);
    // The built-in iir entry can be deleted once; a second delete of the same name fails.
    ASSERT_TRUE(engine->deleteModule("output", 0, "iir", error));
    EXPECT_FALSE(engine->deleteModule("output", 0, "iir", error));
    EXPECT_EQ(error, "The module no longer exists in this signal chain.");
    EXPECT_FALSE(engine->insertModule("output", 0, "nowhere", "right", id, error));
    EXPECT_EQ(error, "The insertion point no longer exists.");
    // module1 already counts toward kMaxInsertedModules, so only kMaxInsertedModules - 1 more
    // inserts are made before the next one is refused.
    for (int k = 1; k < kMaxInsertedModules; ++k)
        ASSERT_TRUE(engine->insertModule("output", 0, "out", {}, id, error)) << error;
    EXPECT_FALSE(engine->insertModule("output", 0, "out", {}, id, error));
    EXPECT_EQ(error, "This signal chain has reached its module limit.");
}

// While DSP runs, changes to the signal chain are refused with messages specific to each call.
// Adding a Canvas Block is still accepted.
TEST_F(CanvasEditTest, ChainEditsWaitForStopButCanvasEditsDoNot)
{
    start(chainProject());
    std::string error, id;
    EXPECT_FALSE(engine->insertModule("output", 0, "out", {}, id, error));
    EXPECT_EQ(error, "Stop DSP before changing the signal flow.");
    EXPECT_FALSE(engine->configureModule("output", 0, "module1", kind(ProcessingModuleKind::gain), error));
    EXPECT_EQ(error, "Stop DSP before choosing a module type.");
    EXPECT_TRUE(engine->addCanvasModule(kind(ProcessingModuleKind::gain), 0, 0, {}, id, error)) << error;
}

// Output 0 holds three inserted gain modules between the built-in gain and delay entries, with a
// 1234 us delay set on the output.
TEST_F(CanvasEditTest, ChainModulesCopyAndPaste)
{
    auto g = chainProject();
    auto& out = g.settings.outputs[0];
    out.moduleOrder = { "gain", "module1", "module2", "module3", "delay" };
    out.delayUs = 1234.0;
    for (const char* id : { "module1", "module2", "module3" })
    {
        InsertedModuleSettings m;
        m.id = id;
        m.kind = kind(ProcessingModuleKind::gain);
        out.insertedModules.push_back(m);
    }
    g.settings.inputs[0].moduleOrder = { "fir" };
    g.settings.outputs[1].moduleOrder = { "gain", "iir", "delay" };
    apply(g);
    std::string error;
    std::vector<std::string> ids;
    // Copying the built-in delay stage and pasting it onto input 0 at "out" creates inserted
    // module1. It keeps the 1234 us delay and is placed after the fir entry.
    ASSERT_TRUE(engine->copyModule("output", 0, "delay", false, error)) << error;
    ASSERT_TRUE(engine->pasteModule(true, 0, "out", false, false, ids, error)) << error;
    EXPECT_EQ(ids, (std::vector<std::string> { "module1" }));
    EXPECT_EQ(engine->getSettings().inputs[0].insertedModules[0].delayUs, 1234.0);
    EXPECT_EQ(engine->getSettings().inputs[0].moduleOrder, (std::vector<std::string> { "fir", "module1" }));

    // The first copy starts the clipboard. The later copies, with the flag set to true, add to it,
    // giving three entries in copy order.
    ASSERT_TRUE(engine->copyModule("output", 0, "module1", false, error));
    ASSERT_TRUE(engine->copyModule("output", 0, "module3", true, error));
    ASSERT_TRUE(engine->copyModule("output", 0, "gain", true, error));
    // The resulting order shows the anchor module2 replaced by the three pasted entries. Their ids
    // take the freed module2 first, then the next free module4 and module5.
    ASSERT_TRUE(engine->pasteModule(false, 0, "module2", false, true, ids, error)) << error;
    EXPECT_EQ(ids, (std::vector<std::string> { "module2", "module4", "module5" }));
    EXPECT_EQ(engine->getSettings().outputs[0].moduleOrder,
              (std::vector<std::string> { "gain", "module1", "module2", "module4", "module5", "module3", "delay" }));
    // On output 1 the same kind of paste takes the place of the built-in gain, so the order now
    // starts with the new module1.
    ASSERT_TRUE(engine->pasteModule(false, 1, "gain", false, true, ids, error)) << error;
    EXPECT_EQ(engine->getSettings().outputs[1].moduleOrder.front(), "module1");
    EXPECT_FALSE(engine->copyModule("output", 0, "nothing", false, error));
    EXPECT_EQ(error, "Select a configured processing module to copy.");
}

// Deleting band 0 of node1 shifts band 1 (+4 dB) down into slot 0. The vacated slot is reset to a
// disabled peaking band at 1000 Hz, 0 dB, Q 1.
TEST_F(CanvasEditTest, DeletingABandClosesTheGap)
{
    Graph g(1, 1);
    g.block("node1", ProcessingModuleKind::iirFilter, [](auto& p) {
        p.eqBandCount = 2;
        p.eq[1].gainDb = 4.0;
    });
    g.settings.outputs[0].eqBandCount = 1;
    apply(g);
    std::string error;
    ASSERT_TRUE(engine->deleteEqBand("node", 0, 0, "node1", error)) << error;
    const auto p = findCanvasNode(engine->getSettings(), "node1")->processor;
    EXPECT_EQ(p.eqBandCount, 1);
    EXPECT_EQ(p.eq[0].gainDb, 4.0);
    EXPECT_EQ(p.eq[1], (EqBandSettings { false, static_cast<int>(FilterType::peaking), 1000.0, 0.0, 1.0 }));
    // With one band left, deletion is refused. Output chains use a different wording for the same
    // rule.
    EXPECT_FALSE(engine->deleteEqBand("node", 0, 0, "node1", error));
    EXPECT_EQ(error, "At least one IIR band is required.");
    EXPECT_FALSE(engine->deleteEqBand("output", 0, 0, {}, error));
    EXPECT_EQ(error, "At least one IIR band must remain.");
    // The inserted module named for input 0 does not exist there, so the band delete fails.
    EXPECT_FALSE(engine->deleteEqBand("input", 0, 0, "module1", error));
    EXPECT_EQ(error, "The inserted IIR module no longer exists.");
}
} // namespace speaker::test

namespace speaker::test
{
// Two FIR Blocks side by side; an edit reloads only the one whose taps changed,
// and both still behave as freshly loaded filters after it.
TEST_F(CanvasEditTest, EditingOneFirBlockLeavesTheOtherFilteringAsBefore)
{
    // node1 keeps its taps throughout, while node2 switches from before to after. The tap lists
    // have different lengths, so the filter length changes too.
    const std::vector<float> kept { 0.5f, 0.0f, -0.25f };
    const std::vector<float> before { 0.25f, 0.25f };
    const std::vector<float> after { -0.5f, 0.0f, 0.0f, 0.125f };
    Graph g(1, 2);
    g.input("in1", 0).output("out1", 0).output("out2", 1);
    g.block("node1", ProcessingModuleKind::firFilter, [&](auto& p) { p.fir = { true, "kept.txt", 48000, kept }; });
    g.block("node2", ProcessingModuleKind::firFilter, [&](auto& p) { p.fir = { true, "b.txt", 48000, before }; });
    g.wire("in1", "node1").wire("node1", "out1").wire("in1", "node2").wire("node2", "out2");
    start(g);
    const auto x = alternating(0.5f, 4096);
    // Reference output is computed by direct convolution at sample k. It needs k >= h.size() - 1
    // so that k - j never wraps below zero; the checks start at 2048 to meet this.
    const auto convolved = [&](const std::vector<float>& h, size_t k) {
        float sum = 0.0f;
        for (size_t j = 0; j < h.size(); ++j)
            sum += h[j] * x[k - j];
        return sum;
    };
    // out[1] is the second output (out2), fed by node2. The second half of the block is compared
    // against the reference to check the steady state.
    auto out = process({ x }, 4096);
    for (size_t k = 2048; k < 4096; ++k)
        ASSERT_FLOAT_EQ(out[1][k], convolved(before, k)) << "sample " << k;

    std::string error;
    // The callback edits the settings it is given and returns true to accept the change.
    ASSERT_TRUE(engine->applyCanvasEdit([&](AppSettings& s, std::string&) {
        findCanvasNode(s, "node2")->processor.fir.coefficients = after;
        return true;
    }, error)) << error;
    out = process({ x }, 4096);
    // The change fades in from silence rather than jumping.
    EXPECT_LT(std::abs(out[1][0]), 0.05f);
    // out1's first sample is near zero as well, even though node1's taps did not change.
    EXPECT_LT(std::abs(out[0][0]), 0.05f);
    for (size_t k = 2048; k < 4096; ++k)
    {
        // After the edit, both outputs match fresh convolutions with their current taps, with no
        // trace of node2's old taps.
        ASSERT_FLOAT_EQ(out[0][k], convolved(kept, k)) << "sample " << k;
        ASSERT_FLOAT_EQ(out[1][k], convolved(after, k)) << "sample " << k;
    }
}
} // namespace speaker::test
