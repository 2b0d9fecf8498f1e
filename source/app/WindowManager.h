#pragma once

#include "app/AppWindows.h"
#include "app/DesktopMenuModel.h"
#include "app/RecentProjects.h"
#include "app/TrayIcon.h"
#include "app/Workspace.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>

namespace speaker
{
class AudioEngine;

// Owns every window of the application (the main window with its menu bar,
// the module windows, Audio Setup), the tray icon and its menu, the workspace
// layout and the recent projects, and runs the shell's timer. Message thread
// only.
class WindowManager final : private juce::Timer
{
public:
    struct Options
    {
        // Tests of the windows leave the web views out; the bridges still serve.
        bool webViews = true;
    };

    // Opens the main window and starts the timer (2 Hz stopped, 10 Hz running).
    WindowManager(AudioEngine& engine, juce::PropertiesFile& settings);
    WindowManager(AudioEngine& engine, juce::PropertiesFile& settings, Options options);
    // Saves the main window's place and the recent projects.
    ~WindowManager() override;
    // What the stop stores when the windows never opened: the workspace
    // layout brought up to date and the recent projects. The window places
    // stay as they were.
    static void storeWithoutWindows(juce::PropertiesFile& settings);

    WebUIComponent& getMainWebView() noexcept { return *mainView; }
    MainAppWindow& getMainWindow() noexcept { return *mainWindow; }
    DesktopMenuModel& getMenuModel() noexcept { return *menuModel; }

    // Shows, un-minimises and raises the main window.
    void bringMainWindowForward();
    // The main window's place and size into the settings (not yet to disk).
    void storeMainWindowPlace();

    // Separate windows.
    void openModule(const juce::String& id);
    void openAudioSettings();
    ModuleWindow* findModuleWindow(const juce::String& windowId) const;
    AudioSettingsWindow* getAudioSettingsWindow() const noexcept { return audioSettingsWindow.get(); }

    // Workspace.
    void setWorkspaceValue(const juce::String& key, const juce::var& value);
    juce::String workspaceStateJson() const { return workspace.toJson(); }
    const Workspace& getWorkspace() const noexcept { return workspace; }
    void syncWorkspaceWindows();
    void broadcastWorkspaceState();
    void updateMainWindowTitle();

    // Tray. Without a system tray hiding only minimises the main window.
    bool getMinimizeToTray() const noexcept { return minimizeToTray; }
    void setMinimizeToTray(bool on);
    void hideToTray();
    void updateTrayIcon();
    bool isTrayAvailable() const;
    TrayIcon* getTrayIcon() const noexcept { return trayIcon.get(); }
    // The tray menu as it would open now; `itemChosen` carries out one of its items.
    juce::PopupMenu trayMenu();
    void trayItemChosen(int itemId);
    enum TrayItem
    {
        trayUsage = 1,
        trayShow,
        trayRunStop,
        trayMinimize,
        trayQuit,
    };

    // Stops DSP, mutes, brings the main window forward and asks the page.
    void confirmComputerAudioQuit();
    // Quit from the tray, the File menu or Ctrl+Q: never hides to the tray;
    // with Computer Audio the input the page confirms first.
    void quitOrConfirm();

    // Safety stop on the tray: highlight and tooltip, and the main window
    // forward (the desktop notification is the application's). Empty clears.
    void presentSafetyStop(const juce::String& messageOrEmpty);

    // Recent projects.
    void noteRecentProject(const juce::File& file);
    std::vector<juce::File> recentProjectFiles() { return recentProjects.files(); }
    bool openRecentProject(const juce::File& file);
    void clearRecentProjects();

    // Commands of the menus, the tray and the keys, by name.
    void perform(const juce::String& name);
    bool isCommandEnabled(const juce::String& name) const;
    // A command key from a window's page: what the menu item does, greyed
    // out where the menu item would be.
    void performFromPage(const juce::String& name);
    bool isPanelChecked(const juce::String& panel) const;
    std::vector<MenuWindowEntry> windowEntries() const;

    // Called on every tick after the menu refresh (the owner's autosave and
    // safety-stop presentation).
    std::function<void()> onTimerTick;
    // One tick, as the timer runs it.
    void tick();
    int getTimerRateHz() const noexcept { return timerRateHz; }

private:
    struct MenuState
    {
        bool running = false;
        bool canUndo = false;
        bool canRedo = false;
        bool mainActive = false;
        bool canvasHasNodes = false;
        bool operator==(const MenuState&) const = default;
    };

    void timerCallback() override { tick(); }
    WindowCallbacks makeCallbacks();
    std::unique_ptr<WebUIComponent> makeWebView(const juce::String& moduleId);
    void refreshMenus();
    MenuState readMenuState();
    bool mainWindowIsActive() const;
    bool canvasHasNodes();
    void workspaceChanged(Workspace::Change change);
    void resetWorkspace();

    AudioEngine& engine;
    juce::PropertiesFile& settings;
    Options options;
    ShellLookAndFeel lookAndFeel;
    juce::SharedResourcePointer<juce::TooltipWindow> tooltips;
    Workspace workspace;
    RecentProjects recentProjects;
    bool minimizeToTray = false;
    std::unique_ptr<MainAppWindow> mainWindow;
    WebUIComponent* mainView = nullptr;
    std::unique_ptr<DesktopMenuModel> menuModel;
    std::unique_ptr<AudioSettingsWindow> audioSettingsWindow;
    std::map<juce::String, std::unique_ptr<ModuleWindow>> moduleWindows;
    std::unique_ptr<TrayIcon> trayIcon;
    juce::String safetyStopMessage;
    juce::String lastWindowTitle;
    int timerRateHz = 0;
    MenuState menuState;
    // As the main page last reported its Canvas selection.
    bool canvasGroupable = true;
    std::int64_t canvasRevision = -1;
    bool canvasNodesCached = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(WindowManager)
};
} // namespace speaker
