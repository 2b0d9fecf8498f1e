#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <vector>

namespace speaker
{
struct MenuWindowEntry
{
    juce::String id;
    juce::String title;
};

// One command of the menus: every menu, tray item and key ends in its name.
struct DesktopCommand
{
    int id;
    const char* menuText;
    const char* description;
    const char* category;
    const char* name;
    int keyCode;     // 0 for none
    int modifiers;   // juce::ModifierKeys flags, Ctrl standing for Command
    const char* keyLabel;
};

// The menu bar of the main window ("File", "Edit", "View", "Control",
// "Window", "Help") and the command table behind it. Linux has no global menu
// bar: the window shows it in a MenuBarComponent above the page.
class DesktopMenuModel final : public juce::MenuBarModel, public juce::ApplicationCommandTarget
{
public:
    struct Callbacks
    {
        std::function<void(const juce::String&)> perform;
        std::function<bool(const juce::String&)> isEnabled;
        // An enabled command whose menu item is greyed out all the same: its
        // key still runs it, and the page says why nothing happens.
        std::function<bool(const juce::String&)> isItemRefused;
        std::function<bool(const juce::String&)> isChecked; // "modules", "inspector", "ioMonitor"
        std::function<std::vector<juce::File>()> recentFiles;
        std::function<void(const juce::File&)> openRecent;
        std::function<void()> clearRecent;
        std::function<std::vector<MenuWindowEntry>()> windowEntries;
        std::function<void(const juce::String&)> bringToFront;
    };

    static constexpr int kFirstRecentId = 0x3000;
    static constexpr int kClearRecentId = 0x30FF;
    static constexpr int kFirstWindowId = 0x4000;

    explicit DesktopMenuModel(Callbacks callbacks);
    ~DesktopMenuModel() override;

    static const std::vector<DesktopCommand>& commands();
    static const DesktopCommand* commandNamed(const juce::String& name);

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    // Command states and menu contents are read again (asynchronously).
    void refresh();

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

private:
    void addCommand(juce::PopupMenu& menu, const char* name);
    juce::PopupMenu recentMenu();

    Callbacks callbacks;
    juce::ApplicationCommandManager commandManager;
    std::vector<juce::File> shownRecentFiles;
    std::vector<MenuWindowEntry> shownWindows;
};
} // namespace speaker
