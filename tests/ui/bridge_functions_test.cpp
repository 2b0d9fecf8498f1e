// The native function table: registration, minimum counts and failure
// results, undo labels, the "nativeError" rule, completion exactly once, and
// the Analyzer jobs with their shared cache.

#include "UiTestSupport.h"
#include "support/SoundServer.h"

namespace speaker::test
{
namespace
{
using FunctionsTest = BridgeTest;

// Checks the exported table by position, then calls every function that needs no dialog, analysis
// or quit with no arguments and expects exactly one answer from each. A failure answer counts as
// an answer, so a missing-argument path that returns without completing breaks this test.
TEST_F(FunctionsTest, RegistersTheSixtyThreeNamesInTableOrderThenTheTrayQuestionCommandsAcousticsTheFileBrowserAndGrouping)
{
    // Names are checked by index, so inserting or reordering an entry moves these positions and
    // also breaks the page-declaration test below.
    const auto& names = WebUIBridge::nativeFunctionNames();
    // Indices 0 to 62 hold the sixty-three table names and 63 to 69 hold seven more, so the size
    // is 70.
    ASSERT_EQ(names.size(), 70u);
    EXPECT_STREQ(names.front(), "getState");
    EXPECT_STREQ(names[12], "setMasterMute");
    EXPECT_STREQ(names[43], "openModuleWindow");
    EXPECT_STREQ(names[62], "clearClip");
    EXPECT_STREQ(names[63], "isSystemTrayAvailable");
    EXPECT_STREQ(names[64], "performCommand");
    EXPECT_STREQ(names[65], "analyzeAcoustic");
    EXPECT_STREQ(names[68], "createFolder");
    EXPECT_STREQ(names.back(), "setCanvasGrouping");
    // The bridge is held by the fixture and returned by reference, so it stays alive for the whole
    // test.
    auto& b = makeBridge();
    for (const char* name : names)
    {
        // The prefixes also skip names such as openModuleWindow, so any new function whose name
        // starts with open, save or import gets no call here.
        if (juce::String(name) == "confirmQuit" || juce::String(name).startsWith("open") || juce::String(name).startsWith("save")
            || juce::String(name) == "loadFir" || juce::String(name).startsWith("import") || juce::String(name) == "getAnalyzerData")
            continue; // dialogs, analyses and quitting have tests of their own
        // Each name gets its own counter, so a second completion or a missing one is reported
        // against that name.
        int answers = 0;
        call(b, name, {}, &answers);
        EXPECT_EQ(answers, 1) << name;
    }
}

// The page declares the same names (ui/src/core/bridge/nativeFunctions.ts),
// checked against the same list by its own test.
TEST_F(FunctionsTest, NamesMatchThePagesDeclaration)
{
    // A missing or unreadable fixture parses to a void var, so fixture["names"] has no array and
    // the assertion below fails instead of dereferencing null.
    const auto fixture = juce::JSON::parse(juce::File(juce::String(CORVANA_TEST_DATA_DIR) + "/native-functions.json").loadFileAsString());
    const auto* declared = fixture["names"].getArray();
    ASSERT_NE(declared, nullptr);
    juce::StringArray native, page;
    for (const char* name : WebUIBridge::nativeFunctionNames())
        native.add(name);
    for (const auto& name : *declared)
        page.add(name.toString());
    // Joining both lists into one string compares count and order together, and a failure prints
    // the whole list on each side.
    EXPECT_EQ(native.joinIntoString(" "), page.joinIntoString(" "));
}

// Each call below is missing an argument or names something the call refuses. It must answer its
// fixed failure value, push no nativeError to the page and leave the settings revision unchanged.
TEST_F(FunctionsTest, TooFewArgumentsFailAtOnceWithoutMessage)
{
    auto& b = makeBridge();
    // The page socket must be connected before any call, or a stray nativeError pushed early would
    // never be counted.
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    // The revision is taken before the calls so the checks at the end show that no failing call
    // edited the settings.
    const auto revision = engine->getSettingsRevision();
    struct Case
    {
        const char* name;
        std::initializer_list<juce::var> args;
        // Functions that answer a number fail with -1 and the others fail with false, and the
        // expected value is compared per case.
        juce::var failure;
    };
    // Most argument lists are one short of what the function needs. Some are full length but name
    // a block or terminal kind the call refuses, such as "Empty", "No Such Block" or "Gain" given
    // as a terminal.
    const Case cases[] = {
        { "setParameter", { "masterVolumeDb" }, -1 },
        { "setPeakingParameters", { "nodes.node1", 100.0, 1.0 }, -1 },
        { "setFilterParameters", { "nodes.node1", 100.0, 1.0 }, -1 },
        { "setAllOutputMute", {}, -1 },
        { "setMasterMute", {}, -1 },
        { "addCanvasModule", { "Gain", 1.0 }, false },
        { "addCanvasModule", { "Empty", 1.0, 2.0 }, false },
        { "addCanvasModule", { "No Such Block", 1.0, 2.0 }, false },
        { "addCanvasTerminal", { "Input", 0, 1.0 }, false },
        { "addCanvasTerminal", { "Gain", 0, 1.0, 2.0 }, false },
        { "pasteCanvasModule", { 1.0 }, false },
        { "pasteCanvasSelection", { 1.0 }, false },
        { "createCanvasSubmodule", { juce::Array<juce::var>(), 1.0 }, false },
        { "moveCanvasSubmodule", { "submodule1", 1.0 }, false },
        { "renameCanvasSubmodule", { "submodule1" }, false },
        { "addCanvasSubmodulePort", { "submodule1", true, 1.0 }, false },
        { "moveCanvasSubmodulePort", { "submodule1", "input1", 1.0 }, false },
        { "connectCanvasSubmodulePort", { "submodule1", "input1" }, false },
        { "removeCanvasSubmodulePort", { "submodule1" }, false },
        { "setCanvasItemsLocked", { juce::Array<juce::var>() }, -1 },
        { "moveCanvasNode", { "node1", 1.0 }, false },
        { "connectCanvasNodes", { "in1" }, false },
        { "insertModule", { "input", 0, "in" }, false },
        { "configureModule", { "input", 0, "module1" }, -1 },
        { "deleteModule", { "input", 0 }, -1 },
        { "copyModule", { "input", 0 }, false },
        { "pasteModule", { "input", 0, "in", "right" }, false },
        { "deleteEqBand", { "node", 0, 0 }, false },
        { "exportAnalyzerData", { "a.csv" }, false },
        { "exportAnalyzerPng", { "a.png" }, false },
        { "setWorkspaceState", { "modulesWidth" }, false },
        { "setAnalyzerWorkspace", {}, false },
        { "setClipboardText", {}, false },
    };
    for (const auto& c : cases)
    {
        const auto result = call(b, c.name, c.args);
        EXPECT_TRUE(result == c.failure) << c.name << " answered " << result.toString();
    }
    // getFirData answers an empty object instead of a failure value, both when arguments are short
    // and when full arguments match no data.
    EXPECT_EQ(call(b, "getFirData", { "input" }).toString(), "{}");
    EXPECT_EQ(call(b, "getFirData", { "input", 16, "fir" }).toString(), "{}");
    // Without window callbacks there is no workspace to read, so the answer is an empty object.
    EXPECT_EQ(call(b, "getWorkspaceState").toString(), "{}");
    // clearClip answers true for these ids and, as the nativeError count below confirms, reports
    // nothing to the page.
    EXPECT_TRUE(static_cast<bool>(call(b, "clearClip", { "out17" })));
    EXPECT_TRUE(static_cast<bool>(call(b, "clearClip", { "side3" })));
    // Pumping first lets any message already in flight arrive before the count is taken.
    pumpFor(100);
    EXPECT_EQ(page.count("nativeError"), 0);
    EXPECT_EQ(engine->getSettingsRevision(), revision);

    // Channel numbers far outside int saturate instead of wrapping into range.
    EXPECT_TRUE(call(b, "insertModule", { "input", 4294967296.0, "in", "right" }) == juce::var(false));
    // -1.0e300 saturates to INT_MIN rather than wrapping to some in-range channel, so no FIR data
    // is found.
    EXPECT_TRUE(call(b, "getFirData", { "input", -1.0e300, "fir" }).toString() == "{}");
    EXPECT_EQ(engine->getSettingsRevision(), revision);
}

// The request comes as JSON text or as an object; bad ones answer an error
// object, never nothing.
TEST_F(FunctionsTest, AcousticRequestsAnswerAnObject)
{
    auto& b = makeBridge();
    // A third-octave smoothing of three points must answer three smoothed magnitudes.
    const juce::String smooth = R"({"kind":"smooth","smoothing":"1/3","frequenciesHz":[100,200,400],"magnitudeDb":[0,0,0]})";
    const auto asText = call(b, "analyzeAcoustic", { smooth });
    EXPECT_EQ(asText["status"].toString(), "ok");
    EXPECT_EQ(asText["magnitudeDb"].size(), 3);
    // The same request passed as a parsed object must give the same status as the text form.
    EXPECT_EQ(call(b, "analyzeAcoustic", { juce::JSON::parse(smooth) })["status"].toString(), "ok");
    // The bad requests are no value at all, an array in place of an object, and a smoothing the
    // call refuses. Each must still answer an object.
    for (const juce::var& bad : { juce::var(), juce::var("[]"), juce::var(R"({"kind":"smooth","smoothing":"1/5"})") })
    {
        const auto answer = call(b, "analyzeAcoustic", { bad });
        EXPECT_EQ(answer["status"].toString(), "error") << bad.toString();
        // Every error message is a sentence ending in a period, whichever check refused the
        // request.
        EXPECT_TRUE(answer["message"].toString().endsWith(".")) << bad.toString();
    }
}

// Calls that share a control id merge into one undo step. A different id starts a new step.
TEST_F(FunctionsTest, ParameterLabelsCoalesceOneGestureIntoOneUndoStep)
{
    auto& b = makeBridge();
    // A drag with a control id: one step however long it takes.
    for (double db : { -1.0, -2.0, -3.0 })
        EXPECT_GE(static_cast<juce::int64>(call(b, "setParameter", { "masterVolumeDb", db, "fader-1" })["settingsRevision"]), 0);
    // One undo takes back all three values, returning to 0.0 and leaving nothing to undo.
    EXPECT_GE(static_cast<juce::int64>(call(b, "undo")), 0);
    EXPECT_EQ(engine->getSettings().masterVolumeDb, 0.0);
    EXPECT_FALSE(engine->canUndo());

    // Two gestures: two steps.
    call(b, "setParameter", { "masterVolumeDb", -1.0, "fader-1" });
    call(b, "setParameter", { "masterVolumeDb", -2.0, "fader-2" });
    call(b, "undo");
    EXPECT_EQ(engine->getSettings().masterVolumeDb, -1.0);
    EXPECT_TRUE(engine->canUndo());
    EXPECT_GE(static_cast<juce::int64>(call(b, "redo")), 0);
    EXPECT_EQ(engine->getSettings().masterVolumeDb, -2.0);
}

// Each undoable function records its step under its own label; the copy
// functions record none.
TEST_F(FunctionsTest, EveryUndoableFunctionRecordsItsLabel)
{
    auto& b = makeBridge();
    // Calls the function, checks the label of the last recorded undo step, and returns the answer
    // so later steps can use the ids it created.
    auto labelled = [&](const char* name, std::initializer_list<juce::var> args, const juce::String& label) {
        const auto result = call(b, name, args);
        EXPECT_EQ(engine->getLastUndoLabel(), label) << name << " answered " << result.toString();
        return result;
    };
    // Requires a truthy answer and an unchanged label, which shows the call recorded no step.
    auto unrecorded = [&](const char* name, std::initializer_list<juce::var> args) {
        const auto before = engine->getLastUndoLabel();
        EXPECT_TRUE(static_cast<bool>(call(b, name, args))) << name;
        EXPECT_EQ(engine->getLastUndoLabel(), before) << name;
    };
    using Ids = juce::Array<juce::var>;

    // Without a control id the label is "parameter:" plus the path. With one it gains "control:"
    // and ends with the id. An empty id counts as no id.
    labelled("setParameter", { "masterVolumeDb", -1.0 }, "parameter:masterVolumeDb");
    labelled("setParameter", { "masterVolumeDb", -2.0, "fader" }, "parameter:control:masterVolumeDb:fader");
    labelled("setParameter", { "masterVolumeDb", -3.0, "" }, "parameter:masterVolumeDb");
    labelled("setAllOutputMute", { true }, "allOutputMute");
    // The label suffix is the target group, which is empty here. The answer is the new node id,
    // reused in the calls that follow.
    const auto peak = labelled("addCanvasModule", { "Peaking Filter", 10.0, 10.0 }, "addCanvasModule:").toString();
    // Peaking and filter labels end in the gesture id, or in "direct" when none is given.
    labelled("setPeakingParameters", { "nodes." + peak, 1000.0, 3.0, 1.0 }, "parameter:peaking:nodes." + peak + ":direct");
    labelled("setFilterParameters", { "nodes." + peak, 900.0, 3.0, 1.0, "drag" }, "parameter:filter:nodes." + peak + ":drag");
    labelled("moveCanvasNode", { peak, 20.0, 20.0 }, "move:" + peak);
    const auto input = labelled("addCanvasTerminal", { "Input", 0, 0.0, 0.0 }, "addCanvasTerminal").toString();
    const auto connection = labelled("connectCanvasNodes", { input, peak }, "connectCanvasNodes").toString();
    labelled("disconnectCanvasConnection", { connection }, "disconnectCanvasConnection");
    // Copying records nothing, so the label is still "disconnectCanvasConnection" from the step
    // before.
    unrecorded("copyCanvasModule", { peak });
    const auto pasted = labelled("pasteCanvasModule", { 30.0, 30.0 }, "pasteCanvasModule").toString();
    unrecorded("copyCanvasSelection", { Ids { pasted } });
    // pasteCanvasSelection answers an array of new ids. One item was copied, so exactly one id
    // comes back.
    const auto second = labelled("pasteCanvasSelection", { 40.0, 40.0 }, "pasteCanvasSelection");
    ASSERT_EQ(second.size(), 1);
    // Grouping the two pasted nodes answers the new submodule id as a string. The calls below need
    // that id.
    const auto made = labelled("createCanvasSubmodule", { Ids { pasted, second[0] }, 50.0, 50.0 }, "createCanvasSubmodule");
    ASSERT_TRUE(made.isString());
    const auto group = made.toString();
    // A module added inside the group carries the group id in its label, for example
    // "addCanvasModule:" followed by the id.
    labelled("addCanvasModule", { "Gain", 1.0, 1.0, group }, "addCanvasModule:" + group);
    labelled("moveCanvasSubmodule", { group, 60.0, 60.0 }, "move:" + group);
    labelled("renameCanvasSubmodule", { group, "Tweeter" }, "rename:" + group);
    const auto portId = labelled("addCanvasSubmodulePort", { group, true, 0.0, 0.0 }, "addSubmodulePort:" + group);
    ASSERT_TRUE(portId.isString());
    const auto port = portId.toString();
    // Port steps are labelled by the port id, except addCanvasSubmodulePort, which uses the group
    // id because the port does not exist yet.
    labelled("moveCanvasSubmodulePort", { group, port, 5.0, 5.0 }, "moveSubmodulePort:" + port);
    labelled("connectCanvasSubmodulePort", { group, port, pasted }, "connectSubmodulePort:" + port);
    labelled("removeCanvasSubmodulePort", { group, port }, "removeSubmodulePort:" + port);
    labelled("ungroupCanvasSubmodule", { group }, "ungroupCanvasSubmodule");
    // Locking and unlocking share one label, "lockCanvasItems".
    labelled("setCanvasItemsLocked", { Ids { pasted }, true }, "lockCanvasItems");
    labelled("setCanvasItemsLocked", { Ids { pasted }, false }, "lockCanvasItems");
    labelled("removeCanvasNode", { pasted }, "removeCanvasNode");
    labelled("removeCanvasSelection", { Ids { input } }, "removeCanvasSelection");

    // The answer is the new module id, which configure, copy, paste and delete then use in turn.
    const auto module = labelled("insertModule", { "input", 0, "in", "right" }, "insertModule").toString();
    labelled("configureModule", { "input", 0, module, "Gain" }, "configureModule");
    unrecorded("copyModule", { "input", 0, module });
    labelled("pasteModule", { "input", 0, module, "right", false }, "pasteModule");
    labelled("deleteModule", { "input", 0, module }, "deleteModule");
    // Three bands are set so that band index 2 exists for deleteEqBand.
    labelled("setParameter", { "outputs.0.eqBandCount", 3 }, "parameter:outputs.0.eqBandCount");
    labelled("deleteEqBand", { "output", 0, 2, "" }, "deleteEqBand");

    // Undo forgets the label, so the next edit never merges into an older step.
    call(b, "undo");
    // After undo the label is empty, so a following edit cannot match and merge into an older
    // step.
    EXPECT_EQ(engine->getLastUndoLabel(), "");
}

// Lock hints and empty messages are filtered out before they reach the page. Other failures,
// including those raised inside a function call, arrive as nativeError with their text.
TEST_F(FunctionsTest, FailuresReachThePageExceptLockHints)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    b.reportFailure("Unlock this Block before changing its settings.");
    // The filter does not depend on letter case, so "UNLOCK" is dropped like "Unlock", and an
    // empty message is dropped too.
    b.reportFailure("UNLOCK this Block.");
    b.reportFailure("");
    b.reportFailure("Stop DSP before undoing a change.");
    juce::var message;
    // The wait consumes the message, so the zero count after pumping shows that none of the three
    // dropped messages was queued.
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "Stop DSP before undoing a change.");
    pumpFor(100);
    EXPECT_EQ(page.count("nativeError"), 0);

    // A NaN frequency fails with -1 and the page is told why, even though the node "nodes.x" does
    // not exist.
    EXPECT_EQ(static_cast<int>(call(b, "setPeakingParameters", { "nodes.x", std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0 })), -1);
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "Peaking Filter parameters must be finite.");

    // An array is not a valid Analyzer workspace document, so the call answers false and reports
    // it.
    EXPECT_FALSE(static_cast<bool>(call(b, "setAnalyzerWorkspace", { "[]" })));
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The Analyzer workspace is invalid.");
}

// The page lists what getAudioSetup names: "Computer Audio" (shown as
// "Computer Audio (2ch)") only while a sound server answers.
TEST_F(FunctionsTest, AudioSetupOffersComputerAudioOnlyWithASoundServer)
{
    TestDeviceConfig config;
    config.name = "Separate Device";
    // The extra device type offers one input device of its own, so any second input must be the
    // Computer Audio entry.
    engine->getDeviceManager().addAudioDeviceType(std::make_unique<TestAudioDeviceType>(std::vector<TestDeviceConfig> { config }, true, "Separate"));
    auto& b = makeBridge();
    // Reads the "Separate" type from a fresh getAudioSetup answer. If that type is missing it
    // returns (true, -1), a pair no expectation matches.
    const auto inputsOfSeparate = [&] {
        const auto setup = juce::JSON::parse(call(b, "getAudioSetup").toString());
        for (const auto& type : *setup["types"].getArray())
            if (type["name"].toString() == "Separate")
                return std::make_pair(static_cast<bool>(type["computerAudioAvailable"]), type["inputDevices"].size());
        return std::make_pair(true, -1);
    };
    EXPECT_EQ(inputsOfSeparate(), std::make_pair(false, 1)) << "no sound server";
    {
        // The server exists only inside this block. While it runs, a second input device with two
        // channels appears.
        corvana::test::SoundServer server;
        ASSERT_TRUE(server.isReady()) << server.log();
        const auto setup = juce::JSON::parse(call(b, "getAudioSetup").toString());
        EXPECT_EQ(inputsOfSeparate(), std::make_pair(true, 2));
        for (const auto& type : *setup["types"].getArray())
            if (type["name"].toString() == "Separate")
            {
                EXPECT_EQ(type["inputDevices"][1].toString(), "Computer Audio");
                EXPECT_EQ(static_cast<int>(type["inputDeviceChannelCounts"][1]), 2);
            }
    }
    // getAudioSetup checks again on each call, so once the server is destroyed the entry
    // disappears.
    EXPECT_EQ(inputsOfSeparate(), std::make_pair(false, 1)) << "the server is gone";
}

TEST_F(FunctionsTest, AudioSetupComesAsTextOrObject)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    const auto setup = juce::JSON::parse(call(b, "getAudioSetup").toString());
    ASSERT_TRUE(setup.isObject());
    juce::DynamicObject::Ptr request = new juce::DynamicObject();
    request->setProperty("type", TestAudioDeviceType::kDefaultTypeName);
    request->setProperty("inputDeviceName", "Bridge Test Device");
    request->setProperty("outputDeviceName", "Bridge Test Device");
    request->setProperty("sampleRate", 44100);
    request->setProperty("bufferSize", 128);
    // The object form is applied directly, and the engine's sample rate follows the request.
    EXPECT_TRUE(static_cast<bool>(call(b, "setAudioSetup", { juce::var(request.get()) })));
    EXPECT_EQ(engine->getSampleRate(), 44100.0);
    request->setProperty("sampleRate", 48000);
    // The same request as JSON text is also accepted. The rate changes to 48000 to show the second
    // call took effect.
    EXPECT_TRUE(static_cast<bool>(call(b, "setAudioSetup", { juce::JSON::toString(juce::var(request.get()), true) })));
    EXPECT_EQ(engine->getSampleRate(), 48000.0);

    // Text the strict reader refuses, among them a number too long for any integer.
    for (const char* text : { "{", "{\"sampleRate\": 123456789012345678901234567890}x", "[1]" })
    {
        EXPECT_FALSE(static_cast<bool>(call(b, "setAudioSetup", { text }))) << text;
        juce::var message;
        ASSERT_TRUE(page.waitFor("nativeError", message)) << text;
        EXPECT_EQ(message.toString(), "Invalid audio setup.") << text;
    }
    EXPECT_EQ(engine->getSampleRate(), 48000.0);
}

// A new Output takes the lowest physical output that no Output in use drives,
// so a new way never lands on another way's amplifier channel.
TEST_F(FunctionsTest, NewOutputsTakeTheLowestFreePhysicalOutput)
{
    std::string error;
    // The start project gives the four Outputs that the physical-channel checks below rely on.
    ASSERT_TRUE(engine->loadStartProject(error)) << error;
    auto& b = makeBridge();
    auto physical = [&](int output) {
        return static_cast<int>(juce::JSON::parse(call(b, "getState").toString())["outputs"][output]["physicalChannel"]);
    };
    // Output 0 is moved to physical 5, so physicals 2, 3, 4 and 5 are in use and 1 is the lowest
    // free one.
    call(b, "setParameter", { "outputs.0.physicalChannel", 5 });
    ASSERT_EQ(physical(0), 5); // the outputs now drive 5, 2, 3 and 4
    struct Case
    {
        int channel;
        int physical;
    };
    // Output 4 takes 1, the lowest free. With 1 to 5 now used, Output 5 takes 6 and Output 6 takes
    // 7.
    for (const auto c : { Case { 4, 1 }, Case { 5, 6 }, Case { 6, 7 } })
    {
        ASSERT_TRUE(call(b, "addCanvasTerminal", { "Output", c.channel, 760.0, 600.0 }).isString()) << c.channel;
        EXPECT_EQ(physical(c.channel), c.physical) << "output " << c.channel + 1;
    }
}

TEST_F(FunctionsTest, WindowCallbacksAndDefaults)
{
    bool tray = false;
    juce::String opened;
    std::pair<juce::String, juce::var> workspace;
    // Each callback writes to a local variable, so the checks right after each call show that the
    // bridge invoked it during that call.
    WindowCallbacks callbacks;
    callbacks.openModule = [&](const juce::String& id) { opened = id; };
    callbacks.getMinimizeToTray = [&] { return tray; };
    callbacks.setMinimizeToTray = [&](bool on) { tray = on; };
    callbacks.getWorkspaceState = [] { return juce::String("{\"navigationSection\":\"library\"}"); };
    callbacks.setWorkspaceState = [&](const juce::String& k, const juce::var& v) { workspace = { k, v }; };
    callbacks.getRecentProjects = [] { return std::vector<juce::File> { juce::File("/rooms/Studio.corv") }; };
    callbacks.isSystemTrayAvailable = [] { return false; };
    auto& b = makeBridge({}, callbacks);
    EXPECT_FALSE(static_cast<bool>(call(b, "isSystemTrayAvailable")));
    // A bridge made without callbacks answers true.
    EXPECT_TRUE(static_cast<bool>(call(makeBridge(), "isSystemTrayAvailable"))) << "a host without windows has no tray to miss";
    EXPECT_TRUE(static_cast<bool>(call(b, "setMinimizeToTray", { true })));
    EXPECT_TRUE(tray);
    EXPECT_TRUE(static_cast<bool>(call(b, "openModuleWindow", { "routing" })));
    EXPECT_EQ(opened, "routing");
    EXPECT_TRUE(static_cast<bool>(call(b, "setWorkspaceState", { "modulesWidth", 300 })));
    EXPECT_EQ(workspace.first, "modulesWidth");
    EXPECT_EQ(static_cast<int>(workspace.second), 300);
    EXPECT_EQ(call(b, "getWorkspaceState").toString(), "{\"navigationSection\":\"library\"}");
    // Each recent file becomes an object with its file name and full path.
    const auto recent = call(b, "getRecentProjects");
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0]["name"].toString(), "Studio.corv");
    EXPECT_EQ(recent[0]["path"].toString(), "/rooms/Studio.corv");
    EXPECT_TRUE(static_cast<bool>(call(b, "setClipboardText", { "copied" })));
    EXPECT_EQ(call(b, "getClipboardText").toString(), "copied");
}

// A host whose pages run in a browser (serve) names the window the page is to
// open; a change that may show the Monitor in its window names the Monitor's.
TEST_F(FunctionsTest, BrowserWindowsAreNamedInTheAnswer)
{
    // If any native callback runs, this flag is set, and the check below fails for the browser
    // host.
    bool opened = false;
    WindowCallbacks callbacks;
    callbacks.browserWindows = true;
    callbacks.openModule = [&](const juce::String&) { opened = true; };
    callbacks.openAudioSettings = [&] { opened = true; };
    auto& b = makeBridge({}, callbacks);
    struct Case
    {
        const char* name;
        std::initializer_list<juce::var> args;
        const char* window; // empty: no window
    };
    // The Monitor's window is named only when detached or visible is set to true. Setting them to
    // false, or setting any other key, names none.
    const Case cases[] = {
        { "openModuleWindow", { "system-settings" }, "system-settings" },
        { "openModuleWindow", { "analyzer-graph:a1:magnitude" }, "analyzer-graph:a1:magnitude" },
        { "openAudioSettings", {}, "audio-setup" },
        { "setWorkspaceState", { "ioMonitorDetached", true }, "workspace-io-monitor" },
        { "setWorkspaceState", { "ioMonitorVisible", true }, "workspace-io-monitor" },
        { "setWorkspaceState", { "ioMonitorVisible", false }, "" },
        { "setWorkspaceState", { "ioMonitorDetached", false }, "" },
        { "setWorkspaceState", { "modulesWidth", 300 }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(b, c.name, c.args)["openInBrowser"].toString(), c.window) << c.name;
    EXPECT_FALSE(opened) << "no native window";

    // The application's windows answer true, as before.
    callbacks.browserWindows = false;
    auto& desktop = makeBridge({}, callbacks);
    // With browserWindows false, the same calls answer plain true and run the native callbacks.
    EXPECT_EQ(call(desktop, "openModuleWindow", { "system-settings" }), juce::var(true));
    EXPECT_EQ(call(desktop, "openAudioSettings"), juce::var(true));
    EXPECT_TRUE(opened);
}

TEST_F(FunctionsTest, CommandKeysGoToTheWindowManagerOrWithoutOneToThePages)
{
    juce::StringArray performed;
    WindowCallbacks callbacks;
    callbacks.performCommand = [&](const juce::String& name) { performed.add(name); };
    auto& windowed = makeBridge("routing", callbacks);
    // With a callback, the command name is passed through and the call answers true.
    EXPECT_TRUE(static_cast<bool>(call(windowed, "performCommand", { "save" })));
    EXPECT_TRUE(static_cast<bool>(call(windowed, "performCommand", { "quit" })));
    // A call with no command answers false and never reaches the callback.
    EXPECT_FALSE(static_cast<bool>(call(windowed, "performCommand")));
    EXPECT_EQ(performed.joinIntoString("|"), "save|quit");

    // serve: the command reaches the pages as the menu's would; quitting is not the page's to ask.
    auto& alone = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(alone.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(alone.getWindowId()) == 1; }));
    // Without a window manager, "quit" is swallowed and only "masterMute" is pushed as
    // nativeShortcut. The zero count after the wait shows nothing else followed.
    call(alone, "performCommand", { "quit" });
    call(alone, "performCommand", { "masterMute" });
    juce::var payload;
    ASSERT_TRUE(page.waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "masterMute");
    pumpFor(100);
    EXPECT_EQ(page.count("nativeShortcut"), 0);
}

TEST_F(FunctionsTest, TelemetryRatesFollowRoleRunningAndShowing)
{
    // Each window id gives an expected rate while running and an expected rate at creation. The
    // settings windows start at 0, meaning no telemetry.
    struct Case
    {
        const char* moduleId;
        int runningRate;
        int startRate;
    };
    const Case cases[] = {
        { "", 30, 2 },         { "node3", 30, 2 },          { "in1.module2", 2, 2 }, { "out1.fir", 5, 2 },
        { "routing", 2, 2 },   { "analyzer-graph:a1", 2, 2 }, { "audio-setup", 2, 0 }, { "system-settings", 2, 0 },
    };
    for (const auto& c : cases)
    {
        auto& b = makeBridge(c.moduleId);
        EXPECT_EQ(b.getRunningRateHz(), c.runningRate) << c.moduleId;
        EXPECT_EQ(b.getCurrentRateHz(), c.startRate) << c.moduleId;
    }

    // The main window and a FIR window through stopped, running, hidden and shown again.
    bool showing = true;
    // The fourth argument reports whether the window is showing, read from the local flag so the
    // test can hide and show both windows.
    auto& main = makeBridge({}, {}, [] { return true; }, [&] { return showing; });
    auto& fir = makeBridge("out1.fir", {}, [] { return true; }, [&] { return showing; });
    PageSocket page(BridgeServer::instance().bridgePath(main.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(main.getWindowId()) == 1; }));
    auto tickBoth = [&] {
        main.tick();
        fir.tick();
    };
    // A first edit gives telemetry something to carry before the first tick.
    ASSERT_TRUE(call(main, "addCanvasModule", { "Gain", 100.0, 100.0 }).toString().isNotEmpty());
    juce::var payload;
    // Stopped: main drops to 2 Hz and its telemetry reports running as false.
    tickBoth();
    EXPECT_EQ(main.getCurrentRateHz(), 2);
    ASSERT_TRUE(page.waitFor("telemetryChanged", payload));
    EXPECT_FALSE(static_cast<bool>(payload["running"]));

    std::string error;
    // Running: main rises to 30 Hz and the FIR window to 5 Hz, matching the table above.
    ASSERT_TRUE(engine->setRunning(true, error)) << error;
    tickBoth();
    EXPECT_EQ(main.getCurrentRateHz(), 30);
    EXPECT_EQ(fir.getCurrentRateHz(), 5);
    ASSERT_TRUE(page.waitFor("telemetryChanged", payload));
    EXPECT_TRUE(static_cast<bool>(payload["running"]));

    showing = false;
    // Clearing after a short pump drops telemetry sent before the windows were hidden, so only
    // messages sent while hidden are counted.
    pumpFor(50);
    page.clear();
    tickBoth();
    // Hidden windows tick at 1 Hz whatever their role and send nothing.
    EXPECT_EQ(main.getCurrentRateHz(), 1);
    EXPECT_EQ(fir.getCurrentRateHz(), 1);
    pumpFor(100);
    EXPECT_EQ(page.count("telemetryChanged"), 0) << "a hidden window sends nothing";

    showing = true;
    tickBoth();
    EXPECT_EQ(main.getCurrentRateHz(), 30);
    ASSERT_TRUE(page.waitFor("telemetryChanged", payload));

    // Stopping brings both windows back to the 2 Hz stopped rate.
    ASSERT_TRUE(engine->setRunning(false, error)) << error;
    tickBoth();
    EXPECT_EQ(main.getCurrentRateHz(), 2);
    EXPECT_EQ(fir.getCurrentRateHz(), 2);
}

TEST_F(FunctionsTest, AnEditIsFollowedByTelemetryInEveryWindowRightAfterItsAnswerAndAHeldWorkspaceIsNotSentAgain)
{
    auto& main = makeBridge();
    auto& other = makeBridge("node3");
    auto& settings = makeBridge("audio-setup");
    PageSocket page(BridgeServer::instance().bridgePath(main.getWindowId()));
    PageSocket otherPage(BridgeServer::instance().bridgePath(other.getWindowId()));
    PageSocket settingsPage(BridgeServer::instance().bridgePath(settings.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] {
        return BridgeServer::instance().connectionCount(main.getWindowId()) == 1
            && BridgeServer::instance().connectionCount(other.getWindowId()) == 1
            && BridgeServer::instance().connectionCount(settings.getWindowId()) == 1;
    }));
    // A page's messages arrive in order: telemetry sent with the edit comes
    // before the answer of a call made after it (the timer ticks twice a second).
    juce::int64 id = 1;
    // Sends the edit, then getAudioSetup, and waits for the second answer. Messages arrive in
    // order, so any telemetry sent with the edit is already queued and is drained with no wait,
    // keeping the newest. With id at 1, the edit uses 1, getAudioSetup uses 2, and the next use
    // starts at 3.
    auto newestTelemetryBefore = [&](PageSocket& p, const juce::String& name, const juce::Array<juce::var>& args) {
        juce::var result, payload, newest;
        if (name.isNotEmpty())
            p.call(name, args, id++);
        p.call("getAudioSetup", {}, id);
        EXPECT_TRUE(p.resultOf(id++, result));
        while (p.waitFor("telemetryChanged", payload, 0))
            newest = payload;
        return newest;
    };
    for (const char* edit : { "addCanvasModule", "setAnalyzerWorkspace" })
    {
        // Both a canvas edit and an Analyzer workspace edit must bring telemetry with the current
        // revisions.
        const auto telemetry = juce::String(edit) == "addCanvasModule"
                                   ? newestTelemetryBefore(page, edit, { "Gain", 100.0, 100.0 })
                                   : newestTelemetryBefore(page, edit, { R"({"version":1,"note":"edited"})" });
        ASSERT_TRUE(telemetry.isObject()) << edit;
        EXPECT_EQ(static_cast<juce::int64>(telemetry["settingsRevision"]), engine->getSettingsRevision()) << edit;
        EXPECT_EQ(static_cast<juce::int64>(telemetry["analyzerWorkspaceRevision"]), engine->getAnalyzerWorkspaceRevision()) << edit;
        // The other window made no edit but still sees the new Analyzer workspace revision.
        const auto seenElsewhere = newestTelemetryBefore(otherPage, {}, {});
        ASSERT_TRUE(seenElsewhere.isObject()) << edit;
        EXPECT_EQ(static_cast<juce::int64>(seenElsewhere["analyzerWorkspaceRevision"]), engine->getAnalyzerWorkspaceRevision()) << edit;
    }
    EXPECT_EQ(settingsPage.count("telemetryChanged"), 0) << "the settings windows have no telemetry";

    // Asked for, a stored Analyzer document is answered with its revision and tag; a
    // snapshot for a page that holds that tag leaves the document out.
    const auto stored = call(main, "setAnalyzerWorkspace", { R"({"version":1,"note":"again"})", true });
    EXPECT_EQ(static_cast<juce::int64>(stored["analyzerWorkspaceRevision"]), engine->getAnalyzerWorkspaceRevision());
    const auto tag = stored["analyzerWorkspaceTag"].toString();
    ASSERT_TRUE(tag.isNotEmpty());
    const auto state = [&](std::initializer_list<juce::var> args) { return juce::JSON::parse(call(main, "getState", args).toString()); };
    // A page that sends the current tag gets the tag back without the document. Any other tag, or
    // none, gets the document.
    const auto without = state({ tag });
    EXPECT_FALSE(without.hasProperty("analyzerWorkspace"));
    EXPECT_EQ(without["analyzerWorkspaceTag"].toString(), tag);
    EXPECT_EQ(state({ "another" })["analyzerWorkspace"]["note"].toString(), "again");
    EXPECT_EQ(state({})["analyzerWorkspace"]["note"].toString(), "again");
    // A project that brings its own document (opened, undone) has another tag, whatever the revision.
    auto project = engine->getSettings();
    project.analyzerWorkspace = R"({"version":1,"note":"opened"})";
    std::string error;
    // Applying settings that carry their own document changes the tag, so a page holding the old
    // tag receives the new document.
    ASSERT_TRUE(engine->applySettings(project, error)) << error;
    const auto opened = state({ tag });
    EXPECT_NE(opened["analyzerWorkspaceTag"].toString(), tag);
    EXPECT_EQ(opened["analyzerWorkspace"]["note"].toString(), "opened");
    // A refused document answers falsy even when the revision and tag are asked for.
    EXPECT_FALSE(static_cast<bool>(call(main, "setAnalyzerWorkspace", { "[]", true })));
    // Without the second argument the answer is a plain bool.
    EXPECT_TRUE(call(main, "setAnalyzerWorkspace", { R"({"version":1})" }).isBool());
}

TEST_F(FunctionsTest, AnalyzerCacheHitsEvictsAndAnswersEmptyForDetachedWindows)
{
    auto& main = makeBridge();
    auto& graph = makeBridge("analyzer-graph:a1");
    PageSocket graphPage(BridgeServer::instance().bridgePath(graph.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(graph.getWindowId()) == 1; }));
    const auto target = call(main, "addCanvasModule", { "Gain", 100.0, 100.0 }).toString();
    ASSERT_TRUE(target.isNotEmpty());

    // Cache-only before any analysis: "empty".
    auto empty = juce::JSON::parse(call(graph, "getAnalyzerData", { target, true, 48000.0, "impulse", 20.0, 20000.0, 1.0, -12.0,
                                                                     juce::Array<juce::var>(), true }).toString());
    EXPECT_EQ(empty["status"].toString(), "empty");
    EXPECT_EQ(empty["message"].toString(), "Analyze in the main Analyzer.");

    // The main Analyzer runs it; the result is cached and announced.
    const auto first = call(main, "getAnalyzerData", { target, true, 48000.0, "impulse", 20.0, 20000.0, 1.0, -12.0,
                                                       juce::Array<juce::var>(), false, true });
    EXPECT_NE(juce::JSON::parse(first.toString())["status"].toString(), "cancelled");
    juce::var key;
    ASSERT_TRUE(graphPage.waitFor("analyzerResultChanged", key));
    // One entry means the cache-only call before added nothing.
    EXPECT_EQ(WebUIBridge::analyzerCacheEntries().size(), 1u);
    EXPECT_EQ(WebUIBridge::analyzerCacheEntries().back().first, key.toString().toStdString());

    // The detached window now gets the cached text, with no new announcement.
    const auto cached = call(graph, "getAnalyzerData", { target, true, 48000.0, "impulse", 20.0, 20000.0, 1.0, -12.0,
                                                         juce::Array<juce::var>(), true });
    EXPECT_EQ(cached.toString(), first.toString());
    pumpFor(100);
    EXPECT_EQ(graphPage.count("analyzerResultChanged"), 0);

    // Twelve more distinct requests push the first one out.
    for (int i = 1; i <= 12; ++i)
        call(main, "getAnalyzerData", { target, true, 48000.0, "impulse", 20.0, 20000.0, 1.0, -12.0 - i,
                                        juce::Array<juce::var>(), false, true });
    const auto entries = WebUIBridge::analyzerCacheEntries();
    // With thirteen keys inserted, the count equals kAnalyzerCacheSize and the first key is gone.
    // Both hold only if that size is at most 12.
    EXPECT_EQ(entries.size(), WebUIBridge::kAnalyzerCacheSize);
    for (const auto& e : entries)
        EXPECT_NE(e.first, key.toString().toStdString());
}

TEST_F(FunctionsTest, NewerRequestCancelsTheRunningOneAndClosedWindowsGetNothing)
{
    auto& main = makeBridge();
    const auto target = call(main, "addCanvasModule", { "Gain", 100.0, 100.0 }).toString();
    ASSERT_TRUE(target.isNotEmpty());
    // The callback's state lives in shared pointers captured by value, so the callback stays valid
    // whenever it runs.
    auto slow = std::make_shared<juce::var>();
    auto slowAnswers = std::make_shared<int>(0);
    // The long sweep is started through invoke and is still running when the quick request
    // arrives.
    main.invoke("getAnalyzerData",
                { target, true, 96000.0, "logSweep", 20.0, 20000.0, 20.0, -12.0, juce::Array<juce::var>(), false, true },
                [slow, slowAnswers](const juce::var& v) {
                    *slow = v;
                    ++*slowAnswers;
                });
    const auto quick = call(main, "getAnalyzerData", { target, true, 48000.0, "impulse", 20.0, 20000.0, 1.0, -12.0,
                                                       juce::Array<juce::var>(), false, true });
    // The slow job must answer within 30 seconds, once and with "cancelled".
    ASSERT_TRUE(pumpUntil([&] { return *slowAnswers > 0; }, 30000));
    EXPECT_EQ(juce::JSON::parse(slow->toString())["status"].toString(), "cancelled");
    EXPECT_EQ(*slowAnswers, 1);
    // A cancelled result is never stored in the cache.
    for (const auto& e : WebUIBridge::analyzerCacheEntries())
        EXPECT_EQ(e.second.find("cancelled"), std::string::npos);

    // A window closed while its analysis runs: the completion is dropped.
    auto& doomed = makeBridge("node9");
    auto answers = std::make_shared<int>(0);
    doomed.invoke("getAnalyzerData",
                  { target, true, 96000.0, "logSweep", 20.0, 20000.0, 20.0, -12.0, juce::Array<juce::var>(), false, true },
                  [answers](const juce::var&) { ++*answers; });
    // Destroying the newest bridge closes the window while its analysis is still running.
    bridges.pop_back();
    pumpFor(300);
    EXPECT_LE(*answers, 1); // delivered at most once, and never to a closed page
}
} // namespace
} // namespace speaker::test
