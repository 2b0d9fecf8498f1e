// The workspace layout: stored keys with their clamps and defaults, the move
// to the 312 px Inspector, and the rules for each key the page sets.

#include "WindowTestSupport.h"

#include "app/Workspace.h"

namespace speaker::test
{
namespace
{
TEST(Workspace, ReadsStoredKeysWithDefaultsAndClamps)
{
    TemporarySettings settings;
    {
        // An empty settings file yields every default, as shown in the JSON below.
        Workspace fresh(*settings);
        EXPECT_EQ(fresh.toJson(),
                  R"({"navigationSection": "library", "modulesVisible": true, "inspectorVisible": true, )"
                  R"("inspectorDetached": false, "ioMonitorVisible": true, "ioMonitorDetached": false, )"
                  R"("modulesWidth": 280, "inspectorHeight": 312, "ioMonitorWidth": 248, "selectedNodeId": ""})");
    }
    // Construction writes the layout version and the resolved values back at once.
    EXPECT_EQ(settings->getIntValue("workspace.layoutVersion"), 2);
    EXPECT_EQ(settings->getValue("workspace.inspectorDetached"), "0");
    EXPECT_EQ(settings->getIntValue("workspace.inspectorHeight"), 312);

    settings->setValue("workspace.navigationSection", "mixer");
    settings->setValue("workspace.modulesVisible", false);
    settings->setValue("workspace.inspectorDetached", true);
    settings->setValue("workspace.ioMonitorDetached", true);
    settings->setValue("workspace.modulesWidth", 9999);
    settings->setValue("workspace.inspectorHeight", 100);
    settings->setValue("workspace.ioMonitorWidth", 300);
    // The stored values show the clamps: modulesWidth is held to 220..420, so 9999 becomes 420,
    // and inspectorHeight to 280..520, so 100 becomes 280. ioMonitorWidth 300 is in range and
    // kept. The detached flag of the Inspector is forced off.
    Workspace stored(*settings);
    EXPECT_EQ(stored.navigationSection, "library") << "unknown sections fall back";
    EXPECT_FALSE(stored.modulesVisible);
    EXPECT_FALSE(stored.inspectorDetached) << "the Inspector is always docked";
    EXPECT_TRUE(stored.ioMonitorDetached);
    EXPECT_EQ(stored.modulesWidth, 420);
    EXPECT_EQ(stored.inspectorHeight, 280);
    EXPECT_EQ(stored.ioMonitorWidth, 300);
    EXPECT_EQ(settings->getIntValue("workspace.inspectorHeight"), 280) << "the resolved height is written at start";

    settings->setValue("workspace.navigationSection", "analyzer");
    // "analyzer" is an accepted section, unlike "mixer".
    EXPECT_EQ(Workspace(*settings).navigationSection, "analyzer");
}

// An inspector height of exactly 340 from a layout before version 2 becomes 312. Writing version 2
// keeps the next start from moving it again.
TEST(Workspace, OldInspectorHeightMovesTo312Once)
{
    const struct
    {
        const char* version; // nullptr: not stored
        // The last row: 341 was never a default, so even without a stored version it is kept.
        int stored;
        int expected;
    } cases[] = {
        { nullptr, 340, 312 }, // layouts before version 2 opened at 340
        { "1", 340, 312 },
        { "2", 340, 340 },     // chosen by the user after the move
        { nullptr, 341, 341 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        TemporarySettings settings;
        if (c.version != nullptr)
            settings->setValue("workspace.layoutVersion", c.version);
        settings->setValue("workspace.inspectorHeight", c.stored);
        EXPECT_EQ(Workspace(*settings).inspectorHeight, c.expected);
        EXPECT_EQ(settings->getIntValue("workspace.layoutVersion"), 2);
        EXPECT_EQ(settings->getIntValue("workspace.inspectorHeight"), c.expected);
        // Reads the same settings afresh, as a new start would. With version 2 now stored, the
        // height is not migrated a second time.
        settings.reopen();
        EXPECT_EQ(Workspace(*settings).inspectorHeight, c.expected) << "stays after the next start";
    }
}

// Steps run in order on one Workspace, so each expectation depends on the steps before it. changed
// means stored and broadcast, changedWindows means a panel window is also affected, and ignored
// means nothing changed.
TEST(Workspace, SetValueRules)
{
    using Change = Workspace::Change;
    // Clamped values that land on the current value are ignored: modulesWidth 200 clamps to 220,
    // which is already stored. selectedNodeId is kept in memory only, layoutVersion cannot be set,
    // and unknown keys are never written.
    const struct
    {
        const char* key;
        juce::var value;
        Change change;
        const char* stored; // the value in the settings file afterwards; nullptr: not written
    } steps[] = {
        { "navigationSection", "structure", Change::changed, "structure" },
        { "navigationSection", "structure", Change::ignored, "structure" },
        { "navigationSection", "mixer", Change::ignored, "structure" },
        { "modulesVisible", false, Change::changed, "0" },
        { "modulesVisible", false, Change::ignored, "0" },
        { "inspectorVisible", false, Change::changedWindows, "0" },
        { "inspectorDetached", true, Change::ignored, "0" },
        { "ioMonitorVisible", false, Change::changedWindows, "0" },
        // Detaching a hidden monitor shows it.
        { "ioMonitorDetached", true, Change::changedWindows, "1" },
        { "ioMonitorDetached", true, Change::ignored, "1" },
        { "ioMonitorVisible", false, Change::changedWindows, "0" },
        { "ioMonitorDetached", true, Change::changedWindows, "1" },
        { "ioMonitorDetached", false, Change::changedWindows, "0" },
        { "modulesWidth", 100, Change::changed, "220" },
        { "modulesWidth", 200, Change::ignored, "220" },
        { "inspectorHeight", 600, Change::changed, "520" },
        { "ioMonitorWidth", 333, Change::changed, "333" },
        { "selectedNodeId", "node2", Change::changed, nullptr },
        { "selectedNodeId", "node2", Change::ignored, nullptr },
        { "layoutVersion", 7, Change::ignored, "2" },
        { "somethingElse", true, Change::ignored, nullptr },
    };
    TemporarySettings settings;
    Workspace workspace(*settings);
    for (const auto& s : steps)
    {
        SCOPED_TRACE(juce::String(s.key) + " = " + s.value.toString());
        EXPECT_EQ(workspace.setValue(s.key, s.value), s.change);
        const auto key = juce::String("workspace.") + s.key;
        if (s.stored != nullptr)
            EXPECT_EQ(settings->getValue(key), s.stored);
        else
            EXPECT_FALSE(settings->containsKey(key));
    }
    // The detach step shown earlier made the monitor visible, and docking it again at the end did
    // not hide it.
    EXPECT_TRUE(workspace.ioMonitorVisible);
    EXPECT_EQ(settings->getValue("workspace.ioMonitorVisible"), "1") << "written with the detached flag";
    EXPECT_EQ(workspace.selectedNodeId, "node2");

    workspace.reset();
    // A Workspace built from the file after reset equals the reset one, so reset wrote every
    // stored key rather than only changing memory.
    EXPECT_EQ(workspace.toJson(), Workspace(*settings).toJson()) << "every key written by the reset";
    EXPECT_EQ(workspace.navigationSection, "library");
    EXPECT_EQ(workspace.inspectorHeight, 312);
    EXPECT_TRUE(workspace.selectedNodeId.isEmpty());
}
} // namespace
} // namespace speaker::test
