// The menu bar's enabled and ticked states, command routing to the page, Open
// Recent and the window entries; the tray on a real tray host (trayer) and the
// presentation of a safety stop.

#include "WindowTestSupport.h"

#include "ui/SafetyStopPresenter.h"

namespace speaker::test
{
// True when the X window has been reparented into another window (a tray dock).
bool hasForeignParent(void* windowHandle);
// Answers the X window's width and height, in that order, as showsWhole reads them.
std::pair<int, int> windowSize(void* windowHandle);
bool isViewable(void* windowHandle);
}


namespace speaker::test
{
namespace
{
// One menu item as shown: its text, its enabled and ticked flags, and its shortcut description.
struct ShownItem
{
    juce::String text;
    bool enabled;
    bool ticked;
    juce::String keys;
};

// Searches submenus too (the iterator's second argument) and keys items by text. Separators and
// submenu headers are skipped, and an item whose text repeats keeps the later one.
std::map<juce::String, ShownItem> shownItems(const juce::PopupMenu& menu)
{
    std::map<juce::String, ShownItem> items;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator && item.subMenu == nullptr)
            items[item.text] = { item.text, item.isEnabled, item.isTicked, item.shortcutKeyDescription };
    }
    return items;
}

// Merges every top-level menu. std::map::merge leaves a key that is already present in place, so
// with repeated text the item of the earlier menu wins.
std::map<juce::String, ShownItem> menuBar(WindowManager& wm)
{
    auto& model = wm.getMenuModel();
    std::map<juce::String, ShownItem> all;
    const auto names = model.getMenuBarNames();
    for (int i = 0; i < names.size(); ++i)
        all.merge(shownItems(model.getMenuForIndex(i, names[i])));
    return all;
}

// Lists only the top level of a menu, in order, with separators as "-" and a submenu by its own
// text, so Open Recent appears as one entry.
juce::StringArray itemTexts(const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        texts.add(it.getItem().isSeparator ? juce::String("-") : it.getItem().text);
    return texts;
}

using MenuTest = WindowManagerTest;

TEST_F(MenuTest, BarHoldsTheCommandsInOrderWithCtrlKeys)
{
    auto& wm = open();
    auto& model = wm.getMenuModel();
    EXPECT_EQ(model.getMenuBarNames(), juce::StringArray({ "File", "Edit", "View", "Control", "Window", "Help" }));
    EXPECT_EQ(itemTexts(model.getMenuForIndex(0, "File")).joinIntoString("|"), "New|Open...|Open Recent|-|Save|Save As...|-|Quit");
    EXPECT_EQ(itemTexts(model.getMenuForIndex(1, "Edit")).joinIntoString("|"),
              "Undo|Redo|-|Cut|Copy|Paste|Lock / Unlock|Select All|Delete|-|Create Subsystem");
    EXPECT_EQ(itemTexts(model.getMenuForIndex(2, "View")).joinIntoString("|"),
              "Sidebar|Inspector|Monitor Window|-|Reset Workspace|-|Zoom In|Zoom Out|Actual Size|Fit to Canvas");
    EXPECT_EQ(itemTexts(model.getMenuForIndex(3, "Control")).joinIntoString("|"),
              "Run / Stop DSP|Toggle Master Mute|Audio Setup...");
    EXPECT_EQ(itemTexts(model.getMenuForIndex(4, "Window")).joinIntoString("|"), "Settings...|-|Corvana");
    EXPECT_EQ(itemTexts(model.getMenuForIndex(5, "Help")).joinIntoString("|"), "User Manual|-|About Corvana");
    EXPECT_EQ(DesktopMenuModel::commands().size(), 29u);

    auto items = menuBar(wm);
    EXPECT_EQ(items["Save As..."].keys, "Ctrl+Shift+S");
    EXPECT_EQ(items["Run / Stop DSP"].keys, "Ctrl+R");
    EXPECT_EQ(items["Delete"].keys, "Delete");
    EXPECT_EQ(items["User Manual"].keys, "Ctrl+Shift+/");
    EXPECT_EQ(items["Create Subsystem"].keys, "Ctrl+G");
    EXPECT_EQ(items["Quit"].keys, "Ctrl+Q");
    EXPECT_TRUE(items["Quit"].enabled);
    // The same keys are registered with the command manager.
    auto& keys = *model.getCommandManager().getKeyMappings();
    // Checks the key mappings against fixed command ids, apart from what the menu shows.
    EXPECT_EQ(keys.findCommandForKeyPress(juce::KeyPress('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)), 0x2105);
    EXPECT_EQ(keys.findCommandForKeyPress(juce::KeyPress(',', juce::ModifierKeys::ctrlModifier, 0)), 0x2101);
    EXPECT_EQ(keys.findCommandForKeyPress(juce::KeyPress('g', juce::ModifierKeys::ctrlModifier, 0)),
              DesktopMenuModel::commandNamed("createSubsystem")->id);
    // As X11 delivers it: Shift+/ arrives as "?".
    EXPECT_EQ(keys.findCommandForKeyPress(juce::KeyPress('?', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)), 0x211A);
    EXPECT_EQ(keys.findCommandForKeyPress(juce::KeyPress('q', juce::ModifierKeys::ctrlModifier, 0)), DesktopMenuModel::commandNamed("quit")->id);
}

TEST_F(MenuTest, EnabledAndTickedStatesFollowDspHistoryCanvasAndPanels)
{
    auto& wm = open();
    // Ticks the window manager first, so changes since the last tick are picked up. An item
    // missing from the bar reads as disabled, because map::operator[] inserts a value-initialised
    // ShownItem.
    const auto check = [&](std::initializer_list<std::pair<const char*, bool>> expected) {
        wm.tick();
        auto items = menuBar(wm);
        for (const auto& [text, enabled] : expected)
            EXPECT_EQ(items[text].enabled, enabled) << text;
    };
    std::string error;

    // Stopped, the default project, nothing to undo.
    check({ { "Undo", false }, { "Redo", false }, { "New", true }, { "Open...", true }, { "Run / Stop DSP", true },
            { "Save", true }, { "Copy", true }, { "Paste", true }, { "Lock / Unlock", true }, { "Audio Setup...", true } });

    // An edit gives Undo; running greys out the history, New and Open.
    std::string nodeId;
    // Wrapping the add in performUndoableChange puts it on the undo history, which turns Undo on.
    ASSERT_TRUE(engine->performUndoableChange("addCanvasModule", [&] {
        return engine->addCanvasModule(static_cast<int>(ProcessingModuleKind::gain), 40, 40, {}, nodeId, error);
    })) << error;
    check({ { "Undo", true }, { "Redo", false } });
    // While running, Undo and Redo are off even with history present, and New and Open are off
    // too.
    ASSERT_TRUE(engine->setRunning(true, error)) << error;
    check({ { "Undo", false }, { "Redo", false }, { "New", false }, { "Open...", false }, { "Run / Stop DSP", true },
            { "Save", true }, { "Toggle Master Mute", true } });
    ASSERT_TRUE(engine->setRunning(false, error)) << error;
    // Any non-negative answer from undo counts as success; afterwards the undone edit is offered
    // by Redo.
    ASSERT_GE(engine->undo(error), 0) << error;
    check({ { "Undo", false }, { "Redo", true }, { "New", true } });

    // An empty canvas cannot run.
    auto empty = engine->getSettings();
    empty.nodes.clear();
    empty.connections.clear();
    empty.submodules.clear();
    ASSERT_TRUE(engine->applySettings(empty, error)) << error;
    check({ { "Run / Stop DSP", false }, { "New", true } });

    // Editing commands are for the main window: another window of ours in front greys them.
    wm.openModule("routing");
    auto* routing = wm.findModuleWindow("routing");
    routing->toFront(true);
    // Activation under X arrives through the message loop, so the test pumps for up to 2 s before
    // checking.
    ASSERT_TRUE(pumpUntil([&] { return routing->isActiveWindow(); }, 2000));
    // Save stays on while another window is in front; only the canvas editing items grey out.
    check({ { "Copy", false }, { "Select All", false }, { "Delete", false }, { "Create Subsystem", false }, { "Save", true } });
    wm.bringMainWindowForward();
    ASSERT_TRUE(pumpUntil([&] { return wm.getMainWindow().isActiveWindow(); }, 2000));
    check({ { "Copy", true }, { "Select All", true }, { "Create Subsystem", true } });

    // Ticks: Sidebar and Inspector while shown, Monitor Window only while shown and detached.
    const auto ticked = [&](const char* text) { return menuBar(wm)[text].ticked; };
    EXPECT_TRUE(ticked("Sidebar"));
    EXPECT_TRUE(ticked("Inspector"));
    EXPECT_FALSE(ticked("Monitor Window")) << "visible but docked";
    // The first toggle detaches the monitor and ticks it. The second hides it, which clears the
    // tick though it stays detached.
    wm.perform("toggleIOMonitor");
    EXPECT_TRUE(ticked("Monitor Window"));
    wm.perform("toggleIOMonitor");
    EXPECT_FALSE(ticked("Monitor Window")) << "detached but hidden";
    wm.perform("toggleModules");
    wm.perform("toggleInspector");
    EXPECT_FALSE(ticked("Sidebar"));
    EXPECT_FALSE(ticked("Inspector"));
}

TEST_F(MenuTest, CommandsReachThePageOrTheWindows)
{
    auto& wm = open();
    auto page = connect(wm.getMainWebView());
    auto& model = wm.getMenuModel();
    juce::var payload;

    // Page commands go to the main page as "nativeShortcut", by menu item or by key.
    model.menuItemSelected(DesktopMenuModel::commandNamed("save")->id, 0);
    ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "save");
    // invokeDirectly runs the command through the command manager without a menu, and it reaches
    // the page the same way.
    model.getCommandManager().invokeDirectly(DesktopMenuModel::commandNamed("runStop")->id, false);
    ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "runStop");
    // A Ctrl+O key press with the main window as origin is routed the same way and arrives as
    // open.
    ASSERT_TRUE(model.getCommandManager().getKeyMappings()->keyPressed(
        juce::KeyPress('o', juce::ModifierKeys::ctrlModifier, 0), &wm.getMainWindow()));
    ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "open");
    model.menuItemSelected(DesktopMenuModel::commandNamed("createSubsystem")->id, 1);
    ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "createSubsystem");

    // Window commands are the window manager's own.
    model.menuItemSelected(DesktopMenuModel::commandNamed("settings")->id, 4);
    ASSERT_NE(wm.findModuleWindow("system-settings"), nullptr);
    model.menuItemSelected(DesktopMenuModel::commandNamed("help:overview")->id, 5);
    ASSERT_NE(wm.findModuleWindow("help"), nullptr);
    model.menuItemSelected(DesktopMenuModel::commandNamed("audioSetup")->id, 3);
    ASSERT_NE(wm.getAudioSettingsWindow(), nullptr);
    EXPECT_EQ(wm.getAudioSettingsWindow()->getName(), "Audio Setup");
    EXPECT_EQ(wm.getAudioSettingsWindow()->getWebView().getBridge().getModuleId(), "audio-setup");
    pumpFor(50);
    EXPECT_EQ(page->count("nativeShortcut"), 0);

    // Window entries: module windows other than the manual, settings and panels.
    wm.openModule("routing");
    wm.openModule("analyzer-graph:a1:phase");
    // After the fixed items and a separator come the main window and the two module windows.
    // Routing, opened first, is listed last, so the order is not the order of opening.
    EXPECT_EQ(itemTexts(model.getMenuForIndex(4, "Window")).joinIntoString("|"),
              juce::String::fromUTF8("Settings...|-|Corvana|Phase \xe2\x80\x94 Analyzer|Routing"));
    auto* routing = wm.findModuleWindow("routing");
    routing->setVisible(false);
    // Building the Window menu again refreshes the entries: the hidden routing window drops out,
    // leaving one.
    model.getMenuForIndex(4, "Window");
    EXPECT_EQ(wm.windowEntries().size(), 1u);
    wm.openModule("routing");
    // Reopened, routing is back in the entries. It is then hidden without a rebuild, so its entry
    // stays.
    model.getMenuForIndex(4, "Window");
    routing->setVisible(false);
    // kFirstWindowId + 1 picks the second module entry, routing, after the analyzer window;
    // choosing it shows the hidden window again.
    model.menuItemSelected(DesktopMenuModel::kFirstWindowId + 1, 4);
    EXPECT_TRUE(routing->isVisible());

    // Command keys of a separate window's page run as the menu items do,
    // and are greyed out where the items are.
    auto routingPage = connect(routing->getWebView());
    routing->toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return routing->isActiveWindow(); }, 2000));
    // Copy is greyed outside the main window, so the first event to reach the main page is
    // masterMute.
    for (const char* name : { "copy", "bypass", "masterMute" })
        routingPage->call("performCommand", { name }, 1);
    ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "masterMute");
    // Help from a separate page opens the help window, as the menu item does.
    routingPage->call("performCommand", { "help" }, 2);
    ASSERT_TRUE(pumpUntil([&] { return wm.findModuleWindow("help") != nullptr; }, 2000));

    // Quit from the menu or the key quits rather than hides (no application
    // here to stop: nothing else may happen).
    wm.setMinimizeToTray(true);
    model.menuItemSelected(DesktopMenuModel::commandNamed("quit")->id, 0);
    routingPage->call("performCommand", { "quit" }, 3);
    pumpFor(100);
    EXPECT_TRUE(wm.getMainWindow().isVisible());
    EXPECT_FALSE(wm.getMainWindow().isMinimised());
    EXPECT_EQ(page->count("nativeShortcut"), 0);
}

TEST_F(MenuTest, CreateSubsystemIsGreyedWhileThePageSaysTheSelectionCannotBeGrouped)
{
    auto& wm = open();
    auto page = connect(wm.getMainWebView());
    auto& keys = *wm.getMenuModel().getCommandManager().getKeyMappings();
    wm.bringMainWindowForward();
    ASSERT_TRUE(pumpUntil([&] { return wm.getMainWindow().isActiveWindow(); }, 2000));
    wm.tick();
    juce::int64 callId = 0;
    // Sends the page's grouping report as a call with a fresh id and requires a true result before
    // the menu is read.
    const auto report = [&](bool groupable, const char* reason) {
        page->call("setCanvasGrouping", { groupable, reason }, ++callId);
        juce::var result;
        ASSERT_TRUE(page->resultOf(callId, result));
        EXPECT_TRUE(static_cast<bool>(result));
    };
    const auto offered = [&] { return menuBar(wm)["Create Subsystem"].enabled; };
    // Greyed out, Ctrl+G and the page's key still reach the page, which says why.
    const auto keyReachesThePage = [&] {
        juce::var payload;
        // Greyed or not, Ctrl+G is still forwarded, and the page's own performCommand comes back
        // the same way, so the page can say why grouping is refused.
        ASSERT_TRUE(keys.keyPressed(juce::KeyPress('g', juce::ModifierKeys::ctrlModifier, 0), &wm.getMainWindow()));
        ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
        EXPECT_EQ(payload.toString(), "createSubsystem");
        page->call("performCommand", { "createSubsystem" }, ++callId);
        ASSERT_TRUE(page->waitFor("nativeShortcut", payload));
        EXPECT_EQ(payload.toString(), "createSubsystem");
    };

    // The item is offered by default until the first report.
    EXPECT_TRUE(offered()) << "until the page says otherwise";
    report(false, "Terminals stay outside a Subsystem.");
    EXPECT_FALSE(offered());
    keyReachesThePage();
    report(true, "");
    EXPECT_TRUE(offered());
    keyReachesThePage();
    report(false, "Unlock the Blocks to group them.");
    EXPECT_FALSE(offered());
    // Only Create Subsystem follows the report; Copy stays enabled.
    EXPECT_TRUE(menuBar(wm)["Copy"].enabled);
}

TEST_F(MenuTest, OpenRecentListsOpensAndClears)
{
    auto& wm = open();
    auto page = connect(wm.getMainWebView());
    auto& model = wm.getMenuModel();
    // Returns the first submenu of File, which is Open Recent, or an empty menu if there is none.
    const auto recentMenu = [&] {
        const auto file = model.getMenuForIndex(0, "File");
        for (juce::PopupMenu::MenuItemIterator it(file); it.next();)
            if (it.getItem().subMenu != nullptr)
                return *it.getItem().subMenu;
        return juce::PopupMenu();
    };
    // An empty history shows a single disabled placeholder item.
    auto empty = shownItems(recentMenu());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_FALSE(empty["No Recent Projects"].enabled);

    // A project saved by the page is noted through the bridge's callback.
    const auto file = settings.folder.getChildFile("Stage Left.corv");
    // Saving through the bridge adds the file to the recent list without any call from the test.
    ASSERT_TRUE(wm.getMainWebView().getBridge().saveProjectToFile(file));
    EXPECT_EQ(itemTexts(recentMenu()).joinIntoString("|"), "Stage Left.corv|-|Clear Menu");

    // Clearing earlier events makes sure the refresh checked below comes from opening the recent
    // entry.
    page->clear();
    // kFirstRecentId is the first recent entry, the file just saved; opening it sends refresh to
    // the page.
    model.menuItemSelected(DesktopMenuModel::kFirstRecentId, 0);
    juce::var payload;
    ASSERT_TRUE(page->waitFor("nativeShortcut", payload)) << "the page reads the opened project again";
    EXPECT_EQ(payload.toString(), "refresh");

    // A missing project is reported and leaves the list.
    const auto gone = settings.folder.getChildFile("Gone.corv");
    ASSERT_TRUE(gone.replaceWithText("{}"));
    // The file is noted while it exists and then deleted, so openRecentProject fails on a listed
    // file. The failure removes it, leaving only Stage Left.
    wm.noteRecentProject(gone);
    ASSERT_TRUE(gone.deleteFile());
    EXPECT_FALSE(wm.openRecentProject(gone));
    EXPECT_EQ(itemTexts(recentMenu()).joinIntoString("|"), "Stage Left.corv|-|Clear Menu");

    // Clear Menu empties the list and stores an empty string under recentProjects.
    model.menuItemSelected(DesktopMenuModel::kClearRecentId, 0);
    EXPECT_TRUE(wm.recentProjectFiles().empty());
    EXPECT_EQ(settings->getValue("recentProjects"), "");
}

// trayer, a small freedesktop system tray, on the test's display.
class TrayHost
{
public:
    bool start()
    {
        // Starts the tray host on the top edge without capturing its output (stream flags 0), then
        // waits up to 10 s for the tray to become available.
        if (! process.start(juce::StringArray { "trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                                "--height", "32", "--SetDockType", "false" },
                            0))
            return false;
        return pumpUntil([] { return systemTrayAvailable(); }, 10000);
    }

    // As a crashed or killed panel goes: without a word to its icons.
    void stop()
    {
        // kill ends the host without a shutdown, so its icons get no notice. Waiting up to 5 s
        // makes sure it is gone before the test looks at the icon.
        process.kill();
        process.waitForProcessToFinish(5000);
    }

    // Also stops the host when a test ends early on a failed assertion.
    ~TrayHost() { stop(); }

private:
    juce::ChildProcess process;
};

// Docked means the icon's X window has been reparented into the tray's window.
bool isDockedIn(TrayIcon& icon) { return hasForeignParent(icon.getWindowHandle()); }

// The tray sizes the docked window from the icon's size hints; 22 px is the
// least an icon asks for.
bool showsWhole(TrayIcon& icon)
{
    // Both sides must be at least 22 px, so a 1 px sliver fails.
    const auto [width, height] = windowSize(icon.getWindowHandle());
    return width >= 22 && height >= 22;
}

using TrayTest = WindowManagerTest;

TEST_F(TrayTest, WithoutATrayHidingOnlyMinimises)
{
    // Requires that no tray host runs on the display when the test starts.
    ASSERT_FALSE(systemTrayAvailable()) << "no tray host runs on the test display";
    auto& wm = open();
    auto page = connect(wm.getMainWebView());
    juce::var answer;
    // The page asks through the bridge and must be told false.
    page->call("isSystemTrayAvailable", {}, 1);
    ASSERT_TRUE(page->resultOf(1, answer));
    EXPECT_FALSE(static_cast<bool>(answer)) << "System Settings says there is no tray";
    wm.setMinimizeToTray(true);
    EXPECT_TRUE(settings->getBoolValue("minimizeToTray"));
    // The icon exists as soon as minimize-to-tray is on, even with no tray to dock in.
    auto* icon = wm.getTrayIcon();
    ASSERT_NE(icon, nullptr);
    pumpFor(200);
    // Undocked, its window must not be viewable on the desktop.
    EXPECT_FALSE(isViewable(icon->getWindowHandle())) << "no icon window left on the desktop";
    wm.openModule("routing");
    // Hiding with no tray would leave no way back, so both the main window and the routing window
    // stay visible.
    wm.getMainWindow().closeButtonPressed();
    EXPECT_TRUE(wm.getMainWindow().isVisible()) << "never hidden with no way back";
    EXPECT_TRUE(wm.findModuleWindow("routing")->isVisible());

    // A tray started later takes the waiting icon.
    TrayHost tray;
    // A tray started after the icon was made must pick it up within 5 s, dock it whole and make it
    // viewable.
    ASSERT_TRUE(tray.start()) << "trayer did not take the system tray selection";
    EXPECT_TRUE(pumpUntil(
        [&] { return isDockedIn(*icon) && showsWhole(*icon) && isViewable(icon->getWindowHandle()); }, 5000));
}

TEST_F(TrayTest, TrayIconMenuAndSafetyStopOnARealTray)
{
    TrayHost tray;
    ASSERT_TRUE(tray.start()) << "trayer did not take the system tray selection";
    auto& wm = open();
    // Even with a tray present, there is no icon until minimize-to-tray is switched on.
    EXPECT_EQ(wm.getTrayIcon(), nullptr) << "only while minimize-to-tray is on";
    auto page = connect(wm.getMainWebView());
    juce::var answer;
    page->call("isSystemTrayAvailable", {}, 1);
    ASSERT_TRUE(page->resultOf(1, answer));
    EXPECT_TRUE(static_cast<bool>(answer));

    wm.setMinimizeToTray(true);
    auto* icon = wm.getTrayIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->getTooltip(), "Corvana");
    EXPECT_TRUE(pumpUntil([&] { return isDockedIn(*icon); }, 5000)) << "the tray took the icon";
    // Docking and size are checked apart; the failure message prints the width the tray gave.
    EXPECT_TRUE(pumpUntil([&] { return showsWhole(*icon); }, 5000))
        << "the tray shows the whole icon, not a 1 px sliver: " << windowSize(icon->getWindowHandle()).first << " px";

    // Closing the main window hides every window instead of quitting.
    wm.openModule("routing");
    // With a tray, closing hides the main window and the module windows, and writes a value under
    // window.main.
    wm.getMainWindow().closeButtonPressed();
    EXPECT_FALSE(wm.getMainWindow().isVisible());
    EXPECT_FALSE(wm.findModuleWindow("routing")->isVisible());
    EXPECT_TRUE(settings->getValue("window.main").isNotEmpty());

    // The tray menu as it opens: usage, Show, Run (a canvas with nodes), the tick.
    EXPECT_EQ(itemTexts(wm.trayMenu()).joinIntoString("|"),
              "DSP Usage  0.0%|-|Show Corvana|Run|Minimize to system tray|-|Quit");
    auto items = shownItems(wm.trayMenu());
    EXPECT_FALSE(items["DSP Usage  0.0%"].enabled);
    EXPECT_TRUE(items["Run"].enabled);
    EXPECT_TRUE(items["Minimize to system tray"].ticked);
    // trayRunStop starts the engine, after which the menu offers Stop in place of Run.
    wm.trayItemChosen(WindowManager::trayRunStop);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(shownItems(wm.trayMenu()).count("Stop"));
    wm.trayItemChosen(WindowManager::trayShow);
    EXPECT_TRUE(wm.getMainWindow().isVisible());

    // A safety stop while hidden: presented once, the main window back, the icon highlighted.
    wm.hideToTray();
    // The presenter finds the bridge through the main web view. Its callbacks pass a safety stop
    // to presentSafetyStop, and an empty message when the stop clears.
    SafetyStopPresenter presenter(*engine, [&wm] { return &wm.getMainWebView().getBridge(); });
    presenter.onSafetyStop = [&wm](int, const juce::String& message) { wm.presentSafetyStop(message); };
    presenter.onSafetyStopCleared = [&wm] { wm.presentSafetyStop({}); };
    // Polling rides on the window manager's timer, so the presenter only runs while that timer
    // ticks.
    wm.onTimerTick = [&presenter] { presenter.poll(); };
    auto* device = dynamic_cast<TestAudioDevice*>(engine->getDeviceManager().getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    // The test audio device reports an error, which must reach the page as the device-error safety
    // stop message.
    device->simulateError("The interface went away.");
    juce::var payload;
    ASSERT_TRUE(page->waitFor("nativeError", payload, 3000));
    EXPECT_EQ(payload.toString().toStdString(), AudioEngine::safetyStopMessage(safetyStopDeviceError));
    EXPECT_TRUE(wm.getMainWindow().isVisible());
    EXPECT_TRUE(icon->isTrayHighlighted());
    EXPECT_EQ(icon->getTooltip(), juce::String::fromUTF8("Corvana \xe2\x80\x94 Safety Stop"));
    // A further 700 ms without a new nativeError shows the stop is presented once, not on every
    // poll.
    pumpFor(700);
    EXPECT_EQ(page->count("nativeError"), 0) << "presented once";

    // Run again clears it.
    std::string error;
    // Running again clears the stop: the highlight goes and the tooltip returns to the plain name.
    ASSERT_TRUE(engine->setRunning(true, error)) << error;
    ASSERT_TRUE(pumpUntil([&] { return ! icon->isTrayHighlighted(); }, 2000));
    EXPECT_EQ(icon->getTooltip(), "Corvana");
    pumpFor(300);
    // Repaints and windows being hidden and shown must not shrink the docked icon.
    EXPECT_TRUE(showsWhole(*icon)) << "still whole after repaints and the windows coming and going";

    // Switching minimize-to-tray off while hidden brings the main window back.
    wm.hideToTray();
    // Turning the option off from the tray menu while hidden removes the icon and shows the main
    // window.
    wm.trayItemChosen(WindowManager::trayMinimize);
    EXPECT_FALSE(wm.getMinimizeToTray());
    EXPECT_EQ(wm.getTrayIcon(), nullptr);
    EXPECT_TRUE(wm.getMainWindow().isVisible());
    // The callback holds the local presenter by reference, but the window manager lives until
    // TearDown, after presenter is destroyed. Clearing it keeps later ticks from calling into it.
    wm.onTimerTick = nullptr;
}

TEST_F(TrayTest, TheIconFollowsTheTrayAwayAndBack)
{
    TrayHost tray;
    ASSERT_TRUE(tray.start()) << "trayer did not take the system tray selection";
    auto& wm = open();
    wm.setMinimizeToTray(true);
    auto* icon = wm.getTrayIcon();
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return icon->isDocked() && showsWhole(*icon); }, 5000));
    wm.hideToTray();
    ASSERT_FALSE(wm.getMainWindow().isVisible());

    // Killing the host gives the icon no notice. The main window must still come back, since being
    // hidden to a tray that is gone leaves no way back.
    tray.stop();
    EXPECT_TRUE(pumpUntil([&] { return wm.getMainWindow().isVisible(); }, 5000))
        << "hidden to a tray that went away, the main window comes back";
    // The icon notices it is no longer docked, and its window is not left viewable.
    EXPECT_FALSE(icon->isDocked());
    pumpFor(200);
    EXPECT_FALSE(isViewable(icon->getWindowHandle())) << "no stray icon window left on the desktop";
    // With no tray, closing only minimises again.
    wm.getMainWindow().closeButtonPressed();
    EXPECT_TRUE(wm.getMainWindow().isVisible()) << "with the tray gone, closing only minimises";

    TrayHost next;
    // A new host must take the waiting icon without any call from the test.
    ASSERT_TRUE(next.start());
    EXPECT_TRUE(pumpUntil(
        [&] { return isDockedIn(*icon) && showsWhole(*icon) && isViewable(icon->getWindowHandle()); }, 5000))
        << "the icon docks in the new tray by itself, and shows";
}
} // namespace
} // namespace speaker::test
