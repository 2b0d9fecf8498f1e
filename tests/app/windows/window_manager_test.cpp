// The window manager on a display: module windows and their saved places,
// the workspace with its panel windows and broadcasts, the main window's
// title and what it keeps in the settings file.

#include "WindowTestSupport.h"

namespace speaker::test
{
namespace
{
// Covers three things: that opening a module a second time reuses its window, that sizes come from
// describeModuleWindow, and that a saved place is corrected on the next session.
TEST_F(WindowManagerTest, ModuleWindowsOpenOnceAtTheirSizeAndKeepTheirPlaceOnScreen)
{
    auto& wm = open();
    // With no project loaded, the main window carries the "Untitled" name.
    EXPECT_EQ(wm.getMainWindow().getName(), "Untitled");
    EXPECT_TRUE(wm.getMainWindow().isVisible());
    // The main window does not fit 1440 × 900 on this display: JUCE keeps it on screen.
    EXPECT_LE(wm.getMainWindow().getWidth(), 1440);

    wm.openModule("routing");
    auto* routing = wm.findModuleWindow("routing");
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->getName(), "Routing");
    // 900×600 is the routing default size from the layout table.
    EXPECT_EQ(routing->getWidth(), 900);
    EXPECT_EQ(routing->getHeight(), 600);
    EXPECT_TRUE(routing->isVisible());
    // The new window lies wholly inside the fixture's available area.
    EXPECT_TRUE(available().contains(routing->getBounds()));

    // A new node opens at its kind's size, limited to the screen.
    std::string error, nodeId;
    // The module kind is passed as its integer value. On success nodeId is filled with the new
    // node's id; on failure, error carries the reason, which is printed with the assertion.
    ASSERT_TRUE(engine->addCanvasModule(static_cast<int>(ProcessingModuleKind::delay), 100, 100, {}, nodeId, error)) << error;
    wm.openModule(nodeId);
    auto* block = wm.findModuleWindow(nodeId);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->getName(), "DSP Block");
    // 540×380 is the Delay kind's default size.
    EXPECT_EQ(block->getWidth(), 540);
    EXPECT_EQ(block->getHeight(), 380);
    // The key is built from the generated node id plus the kind's name, as in the layout table.
    EXPECT_EQ(block->getSettingsKey(), "window.v2." + juce::String(nodeId) + ".Delay");

    // Closing keeps the place and hides; opening again shows the same window.
    routing->setBounds(60, 70, 700, 500);
    // Closing hides the window rather than destroying it, and writes its place to the settings.
    routing->closeButtonPressed();
    EXPECT_FALSE(routing->isVisible());
    EXPECT_TRUE(settings->getValue("window.v2.routing.Channel").isNotEmpty());
    wm.openModule("routing");
    // Reopening returns the very same window object, not a new one.
    EXPECT_EQ(wm.findModuleWindow("routing"), routing);
    EXPECT_TRUE(routing->isVisible());

    // The next session: a place larger than the screen, or off it, is brought back.
    const struct
    {
        const char* state;
        juce::Rectangle<int> expected;
    } places[] = {
        { "0 0 4000 3000", available() },
        { "60 70 700 500", { 60, 70, 700, 500 } },
        { "-900 -900 700 500", { available().getX(), available().getY(), 700, 500 } },
        { "60 70 100 100", { 60, 70, 680, 460 } },
        { "not a window state", available().withSizeKeepingCentre(900, 600) },
    };
    // Rows are, in order: too large, so it takes the whole available area; fits, so it is kept;
    // off the top-left, so it moves to the area's corner; 100×100, so it is raised to the routing
    // minimum of 680×460; and unparsable, so it takes the default 900×600, centred.
    for (const auto& p : places)
    {
        SCOPED_TRACE(p.state);
        // close() runs first because ending a session writes the current place. Setting the value
        // afterwards keeps that write from overwriting it.
        close();
        settings->setValue("window.v2.routing.Channel", p.state);
        open().openModule("routing");
        // The lookup goes through the fixture's current manager, not through wm from the first
        // open().
        auto* reopened = windows->findModuleWindow("routing");
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->getBounds(), p.expected);
    }
}

// Every "help:<page>" id opens the one manual window. Later pages are sent to the open page as
// events instead of opening new windows.
TEST_F(WindowManagerTest, ManualPagesShareOneWindow)
{
    auto& wm = open();
    wm.openModule("help:overview");
    auto* manual = wm.findModuleWindow("help");
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(manual->getName(), "Corvana User Manual");
    // A manual created fresh keeps the full id on its bridge, so it loads at the named page
    // without needing an event.
    EXPECT_EQ(manual->getWebView().getBridge().getModuleId(), "help:overview") << "a new manual opens at its page";
    // Connects a page listener so the events sent to the manual's web view can be awaited and
    // counted.
    auto page = connect(manual->getWebView());

    manual->closeButtonPressed();
    // The manual's place is stored under the kind-less "help" key.
    EXPECT_TRUE(settings->getValue("window.v2.help").isNotEmpty());
    wm.openModule("help:pass-filters");
    EXPECT_EQ(wm.findModuleWindow("help"), manual);
    EXPECT_TRUE(manual->isVisible());
    juce::var payload;
    // Reopening at another page sends helpPageChanged with the page name as its payload.
    ASSERT_TRUE(page->waitFor("helpPageChanged", payload));
    EXPECT_EQ(payload.toString(), "pass-filters");
    wm.openModule("help");
    // Gives any wrongly sent event 50 ms to arrive before the count is checked.
    pumpFor(50);
    EXPECT_EQ(page->count("helpPageChanged"), 0) << "no page named, none sent";
    // The manual stays out of windowEntries, unlike ordinary module windows.
    EXPECT_TRUE(wm.windowEntries().empty()) << "the manual is not a window entry";
}

// Workspace values set from a page or from code are stored, then broadcast as workspaceChanged to
// every connected page. Panel flags also open or hide the panel windows.
TEST_F(WindowManagerTest, WorkspaceChangesReachEveryPageAndThePanelWindows)
{
    auto& wm = open();
    wm.openModule("routing");
    auto mainPage = connect(wm.getMainWebView());
    auto routingPage = connect(wm.findModuleWindow("routing")->getWebView());

    // The page's own function forwards here.
    juce::var result;
    // Call id 1 pairs the call with the result read on the next line.
    mainPage->call("setWorkspaceState", { juce::var("modulesWidth"), juce::var(300) }, 1);
    ASSERT_TRUE(mainPage->resultOf(1, result));
    juce::var payload;
    // The payload is the workspace serialised as a JSON string, so it is parsed before reading the
    // value.
    ASSERT_TRUE(mainPage->waitFor("workspaceChanged", payload));
    EXPECT_EQ(static_cast<int>(juce::JSON::parse(payload.toString())["modulesWidth"]), 300);
    // The routing window's page receives the same broadcast as the main page.
    ASSERT_TRUE(routingPage->waitFor("workspaceChanged", payload));
    // Stored values go under the "workspace." prefix.
    EXPECT_EQ(settings->getIntValue("workspace.modulesWidth"), 300);

    // Ignored values are not broadcast.
    wm.setWorkspaceValue("inspectorDetached", true);
    wm.setWorkspaceValue("navigationSection", "mixer");
    pumpFor(50);
    EXPECT_EQ(mainPage->count("workspaceChanged"), 0);

    // Detaching a hidden monitor shows it in its own window; closing that window hides the panel.
    wm.setWorkspaceValue("ioMonitorVisible", false);
    wm.setWorkspaceValue("ioMonitorDetached", true);
    auto* monitor = wm.findModuleWindow("workspace-io-monitor");
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_EQ(monitor->getName(), "I/O Monitor");
    EXPECT_TRUE(wm.getWorkspace().ioMonitorVisible);
    // Closing the detached window clears the visible flag but leaves the detached flag set, so a
    // later toggle reopens the window.
    monitor->closeButtonPressed();
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_FALSE(wm.getWorkspace().ioMonitorVisible);
    EXPECT_TRUE(wm.getWorkspace().ioMonitorDetached);
    EXPECT_EQ(settings->getValue("workspace.ioMonitorVisible"), "0");

    // Menu commands toggle the panels; Reset Workspace docks and shows everything.
    wm.perform("toggleIOMonitor");
    EXPECT_TRUE(monitor->isVisible());
    wm.perform("toggleModules");
    EXPECT_FALSE(wm.getWorkspace().modulesVisible);
    // Reset docks the monitor, which hides its window, shows every panel and restores the default
    // width of 280.
    wm.perform("resetWorkspace");
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_TRUE(wm.getWorkspace().modulesVisible);
    EXPECT_EQ(settings->getIntValue("workspace.modulesWidth"), 280);
    wm.perform("toggleInspector");
    bool hidden = false;
    // Earlier commands also broadcast, and those events may still be queued, so payloads are read
    // until one reports the Inspector hidden.
    while (! hidden && mainPage->waitFor("workspaceChanged", payload))
        hidden = ! static_cast<bool>(juce::JSON::parse(payload.toString())["inspectorVisible"]);
    EXPECT_TRUE(hidden) << "the page hears of the hidden Inspector";
}

// The title comes from the project name on tick(). The unsaved-changes state adds a suffix.
// Closing writes the recent projects and the main window's place.
TEST_F(WindowManagerTest, TitleFollowsTheProjectAndStateIsKeptAtTheEnd)
{
    auto& wm = open();
    engine->setProjectName("Main PA");
    // Clears the unsaved state that renaming set, so the title is the bare name.
    engine->clearUnsavedChanges();
    wm.tick();
    EXPECT_EQ(wm.getMainWindow().getName(), "Main PA");
    // Flipping the master mute is an unsaved change, so the next tick() appends the marker to the
    // title.
    engine->setMasterMute(! engine->isMasterMuted());
    wm.tick();
    EXPECT_EQ(wm.getMainWindow().getName(), juce::String::fromUTF8("Main PA \xe2\x80\xa2"));

    const auto project = settings.folder.getChildFile("Main PA.corv");
    // The recent entry is noted for an existing file. Its content here is only "{}".
    ASSERT_TRUE(project.replaceWithText("{}"));
    wm.noteRecentProject(project);
    wm.getMainWindow().setBounds(40, 50, 1000, 700);
    close();
    EXPECT_EQ(settings->getValue("recentProjects"), project.getFullPathName());
    // The stored main-window state ends with the width and height, here "1000 700".
    EXPECT_TRUE(settings->getValue("window.main").endsWith("1000 700"));
    open();
    EXPECT_EQ(windows->getMainWindow().getBounds().getWidth(), 1000) << "the main window's place comes back";
}

// The refresh timer runs at 2 Hz while idle and at 10 Hz while the DSP runs. tick() re-reads the
// running state and calls onTimerTick.
TEST_F(WindowManagerTest, TimerRunsFasterWhileDspRuns)
{
    auto& wm = open();
    EXPECT_EQ(wm.getTimerRateHz(), 2);
    std::string error;
    ASSERT_TRUE(engine->setRunning(true, error)) << error;
    int ticks = 0;
    wm.onTimerTick = [&ticks] { ++ticks; };
    wm.tick();
    EXPECT_EQ(wm.getTimerRateHz(), 10);
    EXPECT_EQ(ticks, 1);
    // Six ticks within 3000 ms needs well over the idle 2 Hz, so this proves the faster rate is
    // really used.
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 6; }, 3000)) << "about ten ticks a second";
    engine->setRunning(false, error);
    wm.tick();
    EXPECT_EQ(wm.getTimerRateHz(), 2);
}
} // namespace
} // namespace speaker::test
