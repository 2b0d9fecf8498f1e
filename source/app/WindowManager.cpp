/*
 * Builds and drives the desktop shell: the main window with its page and menu bar, module windows
 * kept in a map by window id, Audio Setup, the tray icon, the workspace layout and the recent
 * projects. Commands from the menu bar, the tray and page keys end in perform. perform either acts
 * on the windows or forwards the name to the main page. A timer polls the engine, retitles the
 * main window and rebuilds the menus only when the cached MenuState changes; that same state gates
 * isCommandEnabled. Workspace edits go through setWorkspaceValue, which syncs the detached windows
 * and then pushes the layout JSON to every page.
 */
#include "app/WindowManager.h"

#include "app/WindowLayout.h"
#include "engine/AudioEngine.h"


namespace speaker
{
namespace
{
// The timer runs slower while the engine is stopped; tick switches rates when the running state
// flips.
constexpr int kStoppedRateHz = 2;
constexpr int kRunningRateHz = 10;
constexpr int kMenuBarHeight = 26;
const juce::String kMainWindowKey = "window.main";
const juce::String kMinimizeToTrayKey = "minimizeToTray";

juce::String safetyStopTooltip() { return juce::String::fromUTF8("Corvana \xe2\x80\x94 Safety Stop"); }

// An empty rectangle here stands for no primary display, and availableWindowArea turns it into its
// fixed fallback.
juce::Rectangle<int> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return {};
}

// This goes through systemRequestedQuit, so the application's own quit handling runs. It does
// nothing without an application instance.
void quitApplication()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace

WindowManager::WindowManager(AudioEngine& e, juce::PropertiesFile& s) : WindowManager(e, s, Options {}) {}

WindowManager::WindowManager(AudioEngine& e, juce::PropertiesFile& s, Options o)
    : engine(e), settings(s), options(o), workspace(s), recentProjects(s)
{
    // Defaults to off when nothing is stored.
    minimizeToTray = settings.getBoolValue(kMinimizeToTrayKey, false);
    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);

    // The window handlers hold a weak reference, so a close or minimise arriving after the manager
    // is gone does nothing.
    juce::WeakReference<WindowManager> self(this);
    // Closing quits and minimising minimises, unless the application lives in the tray.
    const auto toTrayOr = [self](std::function<void(WindowManager&)> otherwise) {
        return [self, otherwise] {
            if (self == nullptr)
                return;
            if (self->minimizeToTray)
                self->hideToTray();
            else
                otherwise(*self);
        };
    };
    // The flag is read when the button is pressed, so changing the tray setting later needs no
    // rebuild of the window.
    mainWindow = std::make_unique<MainAppWindow>(toTrayOr([](WindowManager&) { quitApplication(); }),
                                                 toTrayOr([](WindowManager& m) { m.mainWindow->setMinimised(true); }));
    // The main page has an empty module id. The window owns the component, while mainView keeps a
    // raw pointer for emitting to it.
    auto view = makeWebView({});
    mainView = view.get();
    mainWindow->setContentOwned(view.release(), false);

    DesktopMenuModel::Callbacks menu;
    menu.perform = [this](const juce::String& name) { perform(name); };
    menu.isEnabled = [this](const juce::String& name) { return isCommandEnabled(name); };
    // JUCE's menu items carry no tooltip: the page shows the reason when the key is pressed.
    menu.isItemRefused = [this](const juce::String& name) { return name == "createSubsystem" && ! canvasGroupable; };
    menu.isChecked = [this](const juce::String& panel) { return isPanelChecked(panel); };
    menu.recentFiles = [this] { return recentProjects.files(); };
    menu.openRecent = [this](const juce::File& file) { openRecentProject(file); };
    menu.clearRecent = [this] { clearRecentProjects(); };
    menu.windowEntries = [this] { return windowEntries(); };
    // Serves the Window menu; unknown ids are ignored.
    menu.bringToFront = [this](const juce::String& id) {
        if (auto* window = findModuleWindow(id))
        {
            window->setVisible(true);
            window->setMinimised(false);
            window->toFront(true);
        }
    };
    menuModel = std::make_unique<DesktopMenuModel>(std::move(menu));
    // Linux has no global menu bar: it sits at the top of the main window.
    mainWindow->setMenuBar(menuModel.get(), kMenuBarHeight);
    // The menu's own keys, for when a native part of the window has the focus.
    mainWindow->addKeyListener(menuModel->getCommandManager().getKeyMappings());

    mainWindow->setResizable(true, false);
    mainWindow->setResizeLimits(980, 620, 3000, 2000);
    const auto saved = settings.getValue(kMainWindowKey);
    // An empty or unparsable saved state falls back to a centred 1440 × 900 window.
    if (saved.isEmpty() || ! mainWindow->restoreWindowStateFromString(saved))
        mainWindow->centreWithSize(1440, 900);

    updateMainWindowTitle();
    mainWindow->setVisible(true);
    // These calls need mainView and menuModel, so they come after both are built. This one opens a
    // detached I/O monitor if the workspace asks for one.
    syncWorkspaceWindows();
    broadcastWorkspaceState();
    updateTrayIcon();
    // The first state is taken here, so the first tick refreshes menus only if something changed
    // since.
    menuState = readMenuState();
    timerRateHz = engine.isRunning() ? kRunningRateHz : kStoppedRateHz;
    startTimerHz(timerRateHz);
}

// The timer stops first so no tick runs on half-destroyed members. The key listener and menu bar
// are detached before menuModel is freed, because the window refers to both. The default look and
// feel is cleared only after every window is gone, since lookAndFeel is a member about to be
// destroyed.
WindowManager::~WindowManager()
{
    stopTimer();
    if (mainWindow != nullptr)
        storeMainWindowPlace();
    recentProjects.write();
    if (mainWindow != nullptr)
    {
        mainWindow->removeKeyListener(menuModel->getCommandManager().getKeyMappings());
        mainWindow->setMenuBar(nullptr);
    }
    menuModel.reset();
    trayIcon.reset();
    moduleWindows.clear();
    audioSettingsWindow.reset();
    mainWindow.reset();
    juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}

// Static: constructing a Workspace on the settings is the whole workspace step, and the recent
// projects are written without any window.
void WindowManager::storeWithoutWindows(juce::PropertiesFile& settings)
{
    const Workspace workspace(settings);
    RecentProjects(settings).write();
}

std::unique_ptr<WebUIComponent> WindowManager::makeWebView(const juce::String& moduleId)
{
    // Every page gets its own set of callbacks into this manager; options.webViews lets tests
    // leave the web view out.
    return std::make_unique<WebUIComponent>(engine, moduleId, makeCallbacks(), options.webViews);
}

WindowCallbacks WindowManager::makeCallbacks()
{
    WindowCallbacks c;
    c.openModule = [this](const juce::String& id) { openModule(id); };
    c.openAudioSettings = [this] { openAudioSettings(); };
    c.getMinimizeToTray = [this] { return minimizeToTray; };
    c.setMinimizeToTray = [this](bool on) { setMinimizeToTray(on); };
    c.noteRecentProject = [this](const juce::File& file) { noteRecentProject(file); };
    c.getRecentProjects = [this] { return recentProjects.files(); };
    c.openRecentProject = [this](const juce::File& file) { return openRecentProject(file); };
    c.clearRecentProjects = [this] { clearRecentProjects(); };
    c.getWorkspaceState = [this] { return workspace.toJson(); };
    c.setWorkspaceState = [this](const juce::String& key, const juce::var& value) { setWorkspaceValue(key, value); };
    c.isSystemTrayAvailable = [this] { return isTrayAvailable(); };
    c.performCommand = [this](const juce::String& name) { performFromPage(name); };
    // Menus are refreshed only when groupability changes; the second argument is unused.
    c.setCanvasGrouping = [this](bool groupable, const juce::String&) {
        if (groupable == canvasGroupable)
            return;
        canvasGroupable = groupable;
        refreshMenus();
    };
    return c;
}

void WindowManager::bringMainWindowForward()
{
    // Linux has no process type to switch: showing the window is all.
    mainWindow->setVisible(true);
    mainWindow->setMinimised(false);
    mainWindow->toFront(true);
}

//==============================================================================
ModuleWindow* WindowManager::findModuleWindow(const juce::String& windowId) const
{
    const auto it = moduleWindows.find(windowId);
    return it == moduleWindows.end() ? nullptr : it->second.get();
}

void WindowManager::openModule(const juce::String& id)
{
    // Help ids skip the engine lookup and get an empty kind.
    const juce::String kind = id.startsWith("help") ? juce::String() : juce::String(engine.moduleKindForId(id.toStdString()));
    const auto shape = describeModuleWindow(id, kind);

    if (auto it = moduleWindows.find(shape.windowId); it != moduleWindows.end())
    {
        // A differing kind means the module was reconfigured since its window opened.
        if (it->second->getModuleKind() == kind)
        {
            auto& window = *it->second;
            window.setVisible(true);
            window.setMinimised(false);
            window.toFront(true);
            if (shape.helpPage.isNotEmpty())
                window.getWebView().getBridge().emitHelpPage(shape.helpPage);
            refreshMenus();
            return;
        }
        // The item was reconfigured: its old window shows something else.
        moduleWindows.erase(it);
    }

    // Closing a detached inspector or I/O monitor turns its workspace flag off, keeping menus and
    // pages in step.
    std::function<void()> onClose;
    if (shape.windowId == "workspace-inspector")
        onClose = [this] { setWorkspaceValue("inspectorVisible", false); };
    else if (shape.windowId == "workspace-io-monitor")
        onClose = [this] { setWorkspaceValue("ioMonitorVisible", false); };

    // A new manual window opens at the named page through its address.
    auto window = std::make_unique<ModuleWindow>(shape.title, shape.settingsKey, settings, kind, makeWebView(id),
                                                 std::move(onClose));
    window->setResizable(true, false);

    const auto available = availableWindowArea(primaryUserArea());
    // The minimum is clamped to the area so the resize limits never have a minimum above their
    // maximum. A 900 × 620 minimum on a 1000 × 560 area becomes 900 × 560.
    const juce::Point<int> minimum { juce::jmin(shape.minimumSize.x, available.getWidth()),
                                     juce::jmin(shape.minimumSize.y, available.getHeight()) };
    window->setResizeLimits(minimum.x, minimum.y, available.getWidth(), available.getHeight());

    const auto saved = settings.getValue(shape.settingsKey);
    // A restored place is refitted to the current screen, which may be smaller than the one it was
    // saved on. Otherwise the default size, capped to the area, is centred.
    if (saved.isNotEmpty() && window->restoreWindowStateFromString(saved))
        window->setBounds(fitWindowBounds(window->getBounds(), minimum, available));
    else
        window->centreWithSize(juce::jmin(shape.defaultSize.x, available.getWidth()),
                               juce::jmin(shape.defaultSize.y, available.getHeight()));

    // The reference stays valid after the move, because a std::map never relocates its elements.
    auto& shown = *window;
    moduleWindows[shape.windowId] = std::move(window);
    shown.setVisible(true);
    shown.toFront(true);
    refreshMenus();
}

void WindowManager::openAudioSettings()
{
    // Audio Setup is built once and reused; later calls only raise it.
    if (audioSettingsWindow == nullptr)
        audioSettingsWindow = std::make_unique<AudioSettingsWindow>(makeWebView("audio-setup"));
    audioSettingsWindow->setVisible(true);
    audioSettingsWindow->setMinimised(false);
    audioSettingsWindow->toFront(true);
    refreshMenus();
}

std::vector<MenuWindowEntry> WindowManager::windowEntries() const
{
    std::vector<MenuWindowEntry> entries;
    // Only visible module windows are listed, leaving out the manual, system settings and
    // workspace windows. The map is ordered, so entries come sorted by id.
    for (const auto& [id, window] : moduleWindows)
        if (id != "help" && id != "system-settings" && ! id.startsWith("workspace-") && window->isVisible())
            entries.push_back({ id, window->getName() });
    return entries;
}

//==============================================================================
void WindowManager::setWorkspaceValue(const juce::String& key, const juce::var& value)
{
    workspaceChanged(workspace.setValue(key, value));
}

void WindowManager::workspaceChanged(Workspace::Change change)
{
    // ignored skips everything. Only changedWindows re-syncs the separate windows, but any real
    // change broadcasts and refreshes.
    if (change == Workspace::Change::ignored)
        return;
    if (change == Workspace::Change::changedWindows)
        syncWorkspaceWindows();
    broadcastWorkspaceState();
    refreshMenus();
}

void WindowManager::resetWorkspace()
{
    workspace.reset();
    syncWorkspaceWindows();
    broadcastWorkspaceState();
    refreshMenus();
}

void WindowManager::syncWorkspaceWindows()
{
    // The Inspector is always docked.
    if (auto* inspector = findModuleWindow("workspace-inspector"))
        inspector->setVisible(false);
    // The I/O monitor window is opened or raised only when it is both visible and detached;
    // otherwise it is hidden.
    if (workspace.ioMonitorVisible && workspace.ioMonitorDetached)
        openModule("workspace-io-monitor");
    else if (auto* monitor = findModuleWindow("workspace-io-monitor"))
        monitor->setVisible(false);
}

void WindowManager::broadcastWorkspaceState()
{
    const auto json = workspace.toJson();
    mainView->emitWorkspaceState(json);
    // Hidden module windows get the state too, so they are current when shown again.
    for (const auto& [id, window] : moduleWindows)
        window->getWebView().emitWorkspaceState(json);
    if (audioSettingsWindow != nullptr)
        audioSettingsWindow->getWebView().emitWorkspaceState(json);
}

void WindowManager::updateMainWindowTitle()
{
    juce::String title(engine.currentProjectName());
    // The title is the project name or Untitled, with a marker added for unsaved changes.
    if (title.isEmpty())
        title = "Untitled";
    if (engine.hasUnsavedChanges())
        title += juce::String::fromUTF8(" \xe2\x80\xa2");
    // This runs every tick, so setName is called only when the text differs.
    if (title == lastWindowTitle)
        return;
    lastWindowTitle = title;
    mainWindow->setName(title);
}

//==============================================================================
bool WindowManager::isTrayAvailable() const { return systemTrayAvailable(); }

void WindowManager::updateTrayIcon()
{
    // The icon exists only while minimizeToTray is on; an existing icon is left alone.
    if (! minimizeToTray)
    {
        trayIcon.reset();
        return;
    }
    if (trayIcon != nullptr)
        return;
    trayIcon = std::make_unique<TrayIcon>();
    // A new icon picks up a safety stop already in progress.
    if (safetyStopMessage.isNotEmpty())
    {
        trayIcon->setTrayHighlight(true);
        trayIcon->setTrayTooltip(safetyStopTooltip());
    }
    juce::WeakReference<WindowManager> self(this);
    // Hidden to a tray that has gone, the user would have no way back.
    trayIcon->onTrayGone = [self] {
        // If the tray goes while the main window is hidden, the window is brought back.
        if (self != nullptr && ! self->mainWindow->isVisible())
            self->bringMainWindowForward();
    };
    trayIcon->onClick = [self] {
        if (self == nullptr || self->trayIcon == nullptr)
            return;
        // The menu is built fresh on each click, so usage and Run/Stop are current. The weak
        // reference also guards the async result, which may arrive after the manager is gone.
        self->trayMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(self->trayIcon.get()),
                                       [self](int chosen) {
                                           if (self != nullptr)
                                               self->trayItemChosen(chosen);
                                       });
    };
}

void WindowManager::setMinimizeToTray(bool on)
{
    minimizeToTray = on;
    settings.setValue(kMinimizeToTrayKey, on);
    // The choice is written to disk at once.
    settings.saveIfNeeded();
    updateTrayIcon();
    // Turning the tray off brings back a hidden or minimised main window.
    if (! on && (! mainWindow->isVisible() || mainWindow->isMinimised()))
        bringMainWindowForward();
}

// This only sets the value; nothing reaches the disk here.
void WindowManager::storeMainWindowPlace() { settings.setValue(kMainWindowKey, mainWindow->getWindowStateAsString()); }

void WindowManager::hideToTray()
{
    // The place is saved before hiding, so it can be restored. Hiding then covers the main window,
    // Audio Setup and every module window.
    storeMainWindowPlace();
    updateTrayIcon();
    // With no tray to come back from (none yet, or gone), the window must stay in reach.
    if (trayIcon == nullptr || ! isTrayAvailable())
    {
        mainWindow->setMinimised(true);
        return;
    }
    mainWindow->setVisible(false);
    if (audioSettingsWindow != nullptr)
        audioSettingsWindow->setVisible(false);
    for (const auto& [id, window] : moduleWindows)
        window->setVisible(false);
}

juce::PopupMenu WindowManager::trayMenu()
{
    const bool running = engine.isRunning();
    juce::PopupMenu menu;
    // The usage line is a disabled item with one decimal, e.g. 37.5%.
    menu.addItem(trayUsage, "DSP Usage  " + juce::String(engine.getDspLoad().loadPercent, 1) + "%", false);
    menu.addSeparator();
    menu.addItem(trayShow, "Show Corvana");
    // Run is offered only when the canvas has nodes; Stop is always offered while running.
    menu.addItem(trayRunStop, running ? "Stop" : "Run", running || canvasHasNodes());
    menu.addItem(trayMinimize, "Minimize to system tray", true, minimizeToTray);
    menu.addSeparator();
    menu.addItem(trayQuit, "Quit");
    return menu;
}

void WindowManager::trayItemChosen(int itemId)
{
    switch (itemId)
    {
    case trayShow:
        bringMainWindowForward();
        break;
    case trayRunStop:
        // Stopping, or starting with another input than Computer Audio, happens directly. A
        // failure with a message raises the main window and shows the error. Starting Computer
        // Audio asks the page to confirm instead.
        if (engine.isRunning() || ! engine.isComputerAudioInput())
        {
            std::string error;
            if (! engine.setRunning(! engine.isRunning(), error) && ! error.empty())
            {
                bringMainWindowForward();
                mainView->emitError(juce::String(error));
            }
        }
        else
        {
            bringMainWindowForward();
            mainView->emitConfirmationRequest("runComputerAudio");
        }
        break;
    case trayMinimize:
        setMinimizeToTray(! minimizeToTray);
        break;
    case trayQuit:
        quitOrConfirm();
        break;
    default:
        break;
    }
}

void WindowManager::quitOrConfirm()
{
    // With Computer Audio the quit is left to the page's confirmation. Otherwise quit is called
    // directly, unlike the close button.
    if (engine.isComputerAudioInput())
        confirmComputerAudioQuit();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->quit();
}

void WindowManager::confirmComputerAudioQuit()
{
    // Any error from stopping is discarded.
    std::string ignored;
    engine.setRunning(false, ignored);
    engine.setMasterMute(true);
    bringMainWindowForward();
    mainView->emitConfirmationRequest("quitComputerAudio");
}

void WindowManager::presentSafetyStop(const juce::String& message)
{
    // The message is kept so a tray icon created later shows the same state.
    safetyStopMessage = message;
    // An empty message clears the highlight and tooltip without raising the window.
    if (message.isEmpty())
    {
        if (trayIcon != nullptr)
        {
            trayIcon->setTrayHighlight(false);
            trayIcon->setTrayTooltip("Corvana");
        }
        return;
    }
    if (trayIcon != nullptr)
    {
        trayIcon->setTrayHighlight(true);
        trayIcon->setTrayTooltip(safetyStopTooltip());
    }
    bringMainWindowForward();
}

//==============================================================================
void WindowManager::noteRecentProject(const juce::File& file)
{
    recentProjects.add(file);
    refreshMenus();
}

bool WindowManager::openRecentProject(const juce::File& file)
{
    bringMainWindowForward();
    // Returns false, with no refresh, when the page could not open the file.
    if (! mainView->openProjectFile(file))
        return false;
    mainView->emitMenuCommand("refresh");
    return true;
}

void WindowManager::clearRecentProjects()
{
    recentProjects.clear();
    refreshMenus();
}

//==============================================================================
void WindowManager::perform(const juce::String& name)
{
    // Window and workspace commands are handled here. Any other name raises the main window and
    // goes to the page as a menu command.
    if (name == "toggleModules")
        setWorkspaceValue("modulesVisible", ! workspace.modulesVisible);
    else if (name == "toggleInspector")
        setWorkspaceValue("inspectorVisible", ! workspace.inspectorVisible);
    else if (name == "toggleIOMonitor")
    {
        // While docked, the I/O Monitor toggle detaches it without changing visibility; once
        // detached, it flips visibility.
        if (! workspace.ioMonitorDetached)
            setWorkspaceValue("ioMonitorDetached", true);
        else
            setWorkspaceValue("ioMonitorVisible", ! workspace.ioMonitorVisible);
    }
    else if (name == "resetWorkspace")
        resetWorkspace();
    else if (name == "showMain")
        bringMainWindowForward();
    else if (name == "audioSetup")
        openAudioSettings();
    else if (name == "settings")
        openModule("system-settings");
    else if (name.startsWith("help"))
        openModule(name);
    else if (name == "quit")
        quitOrConfirm();
    else
    {
        bringMainWindowForward();
        mainView->emitMenuCommand(name);
    }
}

void WindowManager::performFromPage(const juce::String& name)
{
    // The key may come before the timer has seen the window change.
    if (const auto state = readMenuState(); ! (state == menuState))
    {
        menuState = state;
        refreshMenus();
    }
    // The per-item keys act on the Canvas selection, like Copy.
    const bool canvasItemCommand = name == "bypass" || name == "invert" || name == "mute" || name == "insert";
    // bypass, invert, mute and insert follow Copy's rule, so they need the main window active.
    if (canvasItemCommand ? ! isCommandEnabled("copy") : ! isCommandEnabled(name))
        return;
    // A bare help key opens the overview page.
    perform(name == "help" ? juce::String("help:overview") : name);
}

bool WindowManager::isCommandEnabled(const juce::String& name) const
{
    // Undo, redo, New and Open are off while running. Edit commands need the main window active.
    // Run/Stop needs a running engine or nodes, and every other name is enabled.
    if (name == "undo")
        return ! menuState.running && menuState.canUndo;
    if (name == "redo")
        return ! menuState.running && menuState.canRedo;
    if (name == "copy" || name == "selectAll" || name == "toggleLock" || name == "cut" || name == "paste" || name == "delete"
        || name == "createSubsystem")
        return menuState.mainActive;
    if (name == "new" || name == "open")
        return ! menuState.running;
    if (name == "runStop")
        return menuState.running || menuState.canvasHasNodes;
    return true;
}

bool WindowManager::isPanelChecked(const juce::String& panel) const
{
    if (panel == "modules")
        return workspace.modulesVisible;
    if (panel == "inspector")
        return workspace.inspectorVisible;
    // Checked only in the same case where syncWorkspaceWindows shows the monitor window.
    if (panel == "ioMonitor")
        return workspace.ioMonitorVisible && workspace.ioMonitorDetached;
    return false;
}

bool WindowManager::mainWindowIsActive() const
{
    // A hidden or minimised main window is never active.
    if (! mainWindow->isVisible() || mainWindow->isMinimised())
        return false;
    if (mainWindow->isActiveWindow())
        return true;
    // The page's web view is a window of another process embedded in ours,
    // and holds the focus while the user works in it: the main window counts
    // as active unless one of our other windows is.
    if (audioSettingsWindow != nullptr && audioSettingsWindow->isActiveWindow())
        return false;
    for (const auto& [id, window] : moduleWindows)
        if (window->isActiveWindow())
            return false;
    return true;
}

bool WindowManager::canvasHasNodes()
{
    // The engine's settings are read only when their revision changes. The -1 start makes the
    // first call read them, unless the engine reports -1 itself.
    const auto revision = engine.getSettingsRevision();
    if (revision != canvasRevision)
    {
        canvasRevision = revision;
        canvasNodesCached = ! engine.getSettings().nodes.empty();
    }
    return canvasNodesCached;
}

WindowManager::MenuState WindowManager::readMenuState()
{
    MenuState state;
    state.running = engine.isRunning();
    state.canUndo = engine.canUndo();
    state.canRedo = engine.canRedo();
    state.mainActive = mainWindowIsActive();
    state.canvasHasNodes = canvasHasNodes();
    return state;
}

void WindowManager::refreshMenus()
{
    // Does nothing while menuModel is null, as before the constructor builds it.
    if (menuModel != nullptr)
        menuModel->refresh();
}

void WindowManager::tick()
{
    const int rate = engine.isRunning() ? kRunningRateHz : kStoppedRateHz;
    // The timer is restarted only when the rate changes.
    if (rate != timerRateHz)
    {
        timerRateHz = rate;
        startTimerHz(rate);
    }
    updateMainWindowTitle();
    // Menus rebuild only when the state differs; onTimerTick runs on every tick regardless.
    if (const auto state = readMenuState(); ! (state == menuState))
    {
        menuState = state;
        refreshMenus();
    }
    if (onTimerTick)
        onTimerTick();
}
} // namespace speaker
