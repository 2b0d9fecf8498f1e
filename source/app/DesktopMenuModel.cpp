/*
 * Builds the main window's menu bar from one static command table and turns every choice into a
 * command name. The table feeds a juce::ApplicationCommandManager. This object both watches that
 * manager as a MenuBarModel and serves as its only command target, so key presses and menu clicks
 * alike end in perform() and then callbacks.perform with the command's name. Enabled and ticked
 * states come from the callbacks in getCommandInfo whenever the manager or a menu asks, and
 * refresh() makes both ask again. Recent projects and extra windows are dynamic items with ids
 * above the table's, mapped back through the lists kept when their menu was last built.
 */
#include "app/DesktopMenuModel.h"

namespace speaker
{
namespace
{
// commandModifier is Ctrl on Linux, so these are the Ctrl and Ctrl+Shift modifier sets the table
// below uses.
constexpr int kCtrl = juce::ModifierKeys::commandModifier;
constexpr int kCtrlShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;

// Commands that the window manager may grey out; all others stay enabled.
bool canBeDisabled(const juce::String& name)
{
    // Built once on first call; a name outside this list is never made inactive, whatever
    // callbacks.isEnabled says.
    static const juce::StringArray names { "new", "open", "save", "saveAs", "undo", "redo", "cut",
                                           "copy", "paste", "selectAll", "delete", "createSubsystem", "runStop", "masterMute" };
    return names.contains(name);
}

// The panel whose visibility ticks a View item.
juce::String tickedPanel(const juce::String& name)
{
    // Maps each View toggle to the panel name passed to callbacks.isChecked; any other name gives
    // an empty string, which getCommandInfo takes as not tickable.
    if (name == "toggleModules")
        return "modules";
    if (name == "toggleInspector")
        return "inspector";
    if (name == "toggleIOMonitor")
        return "ioMonitor";
    return {};
}
} // namespace

const std::vector<DesktopCommand>& DesktopMenuModel::commands()
{
    // Built once and kept for the program's lifetime, so pointers from commandNamed stay valid.
    // Each id must be unique and below kFirstRecentId, since menuItemSelected sends only such ids
    // to the command manager; keyCode 0 means no default key.
    static const std::vector<DesktopCommand> table = {
        { 0x2100, "About Corvana", "Version and license information", "Help", "about", 0, 0, "" },
        { 0x2101, "Settings...", "Open Corvana settings", "Window", "settings", ',', kCtrl, "Ctrl+," },
        { 0x2102, "New", "Create a new project", "File", "new", 'N', kCtrl, "Ctrl+N" },
        { 0x2103, "Open...", "Open a Corvana project", "File", "open", 'O', kCtrl, "Ctrl+O" },
        { 0x2104, "Save", "Save the current project", "File", "save", 'S', kCtrl, "Ctrl+S" },
        { 0x2105, "Save As...", "Save the current project under another name", "File", "saveAs", 'S', kCtrlShift, "Ctrl+Shift+S" },
        { 0x2106, "Undo", "Undo the previous graph or DSP edit", "Edit", "undo", 'Z', kCtrl, "Ctrl+Z" },
        { 0x2107, "Redo", "Redo the previous graph or DSP edit", "Edit", "redo", 'Z', kCtrlShift, "Ctrl+Shift+Z" },
        { 0x2108, "Cut", "Cut the selected Canvas Blocks", "Edit", "cut", 'X', kCtrl, "Ctrl+X" },
        { 0x2109, "Copy", "Copy the selected Canvas Blocks", "Edit", "copy", 'C', kCtrl, "Ctrl+C" },
        { 0x210A, "Paste", "Paste copied Canvas Blocks", "Edit", "paste", 'V', kCtrl, "Ctrl+V" },
        { 0x210B, "Lock / Unlock", "Toggle protection for the selected Canvas items", "Edit", "toggleLock", 'L', kCtrl, "Ctrl+L" },
        { 0x210C, "Select All", "Select every Block in the current Canvas", "Edit", "selectAll", 'A', kCtrl, "Ctrl+A" },
        { 0x210D, "Delete", "Delete the selected node or connection", "Edit", "delete", juce::KeyPress::deleteKey, 0, "Delete" },
        { 0x2121, "Create Subsystem", "Group the selected Canvas Blocks into a Subsystem", "Edit", "createSubsystem", 'G', kCtrl, "Ctrl+G" },
        { 0x210E, "Zoom In", "Increase canvas zoom", "View", "zoomIn", '=', kCtrl, "Ctrl+=" },
        { 0x210F, "Zoom Out", "Decrease canvas zoom", "View", "zoomOut", '-', kCtrl, "Ctrl+-" },
        { 0x2110, "Actual Size", "Reset canvas zoom to 100%", "View", "actualSize", '0', kCtrl, "Ctrl+0" },
        { 0x2111, "Fit to Canvas", "Fit all signal-flow nodes in the window", "View", "fitCanvas", '1', kCtrl, "Ctrl+1" },
        { 0x2112, "Sidebar", "Show or hide the active workspace Sidebar", "View", "toggleModules", 0, 0, "" },
        { 0x2113, "Inspector", "Show or hide the Inspector", "View", "toggleInspector", 0, 0, "" },
        { 0x2114, "Monitor Window", "Show or hide Monitor in a separate window", "View", "toggleIOMonitor", 0, 0, "" },
        { 0x2115, "Reset Workspace", "Restore the default panel layout", "View", "resetWorkspace", 0, 0, "" },
        { 0x2116, "Run / Stop DSP", "Start or stop DSP processing", "Control", "runStop", 'R', kCtrl, "Ctrl+R" },
        { 0x2117, "Toggle Master Mute", "Mute or unmute the master output", "Control", "masterMute", 'M', kCtrlShift, "Ctrl+Shift+M" },
        { 0x2118, "Audio Setup...", "Select audio devices and format", "Window", "audioSetup", 0, 0, "" },
        { 0x2119, "Corvana", "Show the main window", "Window", "showMain", 0, 0, "" },
        // X11 reports Shift+/ as "?" (on the layouts where "?" is there).
        { 0x211A, "User Manual", "Open the searchable offline user manual", "Help", "help:overview", '?', kCtrlShift, "Ctrl+Shift+/" },
        // With the tray on, closing the window only hides it: Quit is the way out.
        { 0x2120, "Quit", "Quit Corvana", "File", "quit", 'Q', kCtrl, "Ctrl+Q" },
    };
    return table;
}

// Linear search by name; nullptr when no entry matches.
const DesktopCommand* DesktopMenuModel::commandNamed(const juce::String& name)
{
    for (const auto& c : commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

DesktopMenuModel::DesktopMenuModel(Callbacks c) : callbacks(std::move(c))
{
    // Registering calls getAllCommands and getCommandInfo, which reads callbacks, so the member
    // must already be set; each entry's default keypress enters the manager's key mappings here.
    commandManager.registerAllCommandsForTarget(this);
    // Makes this object the target that invokeDirectly and the key mappings reach;
    // getNextCommandTarget returns nullptr, so no other target follows.
    commandManager.setFirstCommandTarget(this);
    setApplicationCommandManagerToWatch(&commandManager);
}

DesktopMenuModel::~DesktopMenuModel()
{
    // Undoes the constructor's links in reverse order while the manager member still exists.
    setApplicationCommandManagerToWatch(nullptr);
    commandManager.setFirstCommandTarget(nullptr);
}

void DesktopMenuModel::refresh()
{
    // commandStatusChanged makes the manager ask getCommandInfo again; menuItemsChanged makes the
    // menu bar rebuild its menus through getMenuForIndex.
    commandManager.commandStatusChanged();
    menuItemsChanged();
}

// The position of each name is the index getMenuForIndex switches on: File is 0, Help is 5.
juce::StringArray DesktopMenuModel::getMenuBarNames() { return { "File", "Edit", "View", "Control", "Window", "Help" }; }

void DesktopMenuModel::addCommand(juce::PopupMenu& menu, const char* name)
{
    // The name must be in the table; the assertion flags a wrong menu layout in debug builds.
    const auto* command = commandNamed(name);
    jassert(command != nullptr);
    juce::ApplicationCommandInfo info(command->id);
    // Reads the same state that key presses see, so a command greyed here is inactive for its key
    // too, except for the isItemRefused case below.
    getCommandInfo(command->id, info);
    juce::PopupMenu::Item item(info.shortName);
    item.itemID = command->id;
    // Enabled only if the command is active and isItemRefused, when set, does not refuse it;
    // refusing greys the item while the command itself stays active.
    item.isEnabled = (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0
        && ! (callbacks.isItemRefused && callbacks.isItemRefused(name));
    item.isTicked = (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    // JUCE would write "ctrl + N"; the labels read as the page writes them.
    item.shortcutKeyDescription = command->keyLabel;
    menu.addItem(std::move(item));
}

juce::PopupMenu DesktopMenuModel::recentMenu()
{
    juce::PopupMenu menu;
    // Kept so menuItemSelected maps an id back to the file that was shown. Example: two files give
    // ids kFirstRecentId and kFirstRecentId + 1, with Clear Menu at kClearRecentId.
    shownRecentFiles = callbacks.recentFiles ? callbacks.recentFiles() : std::vector<juce::File>();
    if (shownRecentFiles.empty())
    {
        // A disabled placeholder, so its id can never reach menuItemSelected.
        menu.addItem(kClearRecentId - 1, "No Recent Projects", false);
        return menu;
    }
    for (size_t i = 0; i < shownRecentFiles.size(); ++i)
        menu.addItem(kFirstRecentId + static_cast<int>(i), shownRecentFiles[i].getFileName());
    menu.addSeparator();
    menu.addItem(kClearRecentId, "Clear Menu");
    return menu;
}

juce::PopupMenu DesktopMenuModel::getMenuForIndex(int index, const juce::String&)
{
    juce::PopupMenu menu;
    switch (index)
    {
    case 0:
        addCommand(menu, "new");
        addCommand(menu, "open");
        menu.addSubMenu("Open Recent", recentMenu());
        menu.addSeparator();
        addCommand(menu, "save");
        addCommand(menu, "saveAs");
        menu.addSeparator();
        addCommand(menu, "quit");
        break;
    case 1:
        addCommand(menu, "undo");
        addCommand(menu, "redo");
        menu.addSeparator();
        for (const auto* name : { "cut", "copy", "paste", "toggleLock", "selectAll", "delete" })
            addCommand(menu, name);
        menu.addSeparator();
        addCommand(menu, "createSubsystem");
        break;
    case 2:
        addCommand(menu, "toggleModules");
        addCommand(menu, "toggleInspector");
        addCommand(menu, "toggleIOMonitor");
        menu.addSeparator();
        addCommand(menu, "resetWorkspace");
        menu.addSeparator();
        for (const auto* name : { "zoomIn", "zoomOut", "actualSize", "fitCanvas" })
            addCommand(menu, name);
        break;
    case 3:
        addCommand(menu, "runStop");
        addCommand(menu, "masterMute");
        addCommand(menu, "audioSetup");
        break;
    case 4:
        addCommand(menu, "settings");
        menu.addSeparator();
        addCommand(menu, "showMain");
        // Kept like the recent list: id kFirstWindowId + i picks the i-th entry shown, whose id
        // string goes to bringToFront.
        shownWindows = callbacks.windowEntries ? callbacks.windowEntries() : std::vector<MenuWindowEntry>();
        for (size_t i = 0; i < shownWindows.size(); ++i)
            menu.addItem(kFirstWindowId + static_cast<int>(i), shownWindows[i].title);
        break;
    case 5:
        addCommand(menu, "help:overview");
        // No application menu on Linux: About sits with the manual.
        menu.addSeparator();
        addCommand(menu, "about");
        break;
    default:
        break;
    }
    return menu;
}

void DesktopMenuModel::menuItemSelected(int id, int)
{
    // Every table id lies below kFirstRecentId, so these run synchronously through the manager,
    // which calls perform on this target.
    if (id < kFirstRecentId)
    {
        commandManager.invokeDirectly(id, false);
        return;
    }
    if (id == kClearRecentId)
    {
        if (callbacks.clearRecent)
            callbacks.clearRecent();
        // Rebuilds the menus so the emptied list shows its placeholder.
        refresh();
        return;
    }
    // An id in the recent range but past the shown list does nothing.
    if (id >= kFirstRecentId && id < kFirstRecentId + static_cast<int>(shownRecentFiles.size()))
    {
        if (callbacks.openRecent)
            callbacks.openRecent(shownRecentFiles[static_cast<size_t>(id - kFirstRecentId)]);
        return;
    }
    if (id >= kFirstWindowId && id < kFirstWindowId + static_cast<int>(shownWindows.size()))
        if (callbacks.bringToFront)
            callbacks.bringToFront(shownWindows[static_cast<size_t>(id - kFirstWindowId)].id);
}

void DesktopMenuModel::getAllCommands(juce::Array<juce::CommandID>& ids)
{
    for (const auto& c : commands())
        ids.add(c.id);
}

void DesktopMenuModel::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    for (const auto& c : commands())
    {
        if (c.id != id)
            continue;
        // Flags start at 0; active and ticked states are set below only for the commands that have
        // them.
        info.setInfo(c.menuText, c.description, c.category, 0);
        if (c.keyCode != 0)
            info.addDefaultKeypress(c.keyCode, c.modifiers);
        const juce::String name(c.name);
        // Without callbacks.isEnabled such commands stay active. Example: "save" is inactive
        // exactly when isEnabled("save") returns false.
        if (canBeDisabled(name))
            info.setActive(! callbacks.isEnabled || callbacks.isEnabled(name));
        // Example: "toggleInspector" is ticked when isChecked("inspector") is true; without
        // isChecked every View item stays unticked.
        if (const auto panel = tickedPanel(name); panel.isNotEmpty())
            info.setTicked(callbacks.isChecked && callbacks.isChecked(panel));
        return;
    }
}

bool DesktopMenuModel::perform(const InvocationInfo& info)
{
    // True for any id in the table, even with no perform callback, so the manager counts the
    // command as handled; an unknown id gives false.
    for (const auto& c : commands())
        if (c.id == info.commandID)
        {
            if (callbacks.perform)
                callbacks.perform(c.name);
            return true;
        }
    return false;
}
} // namespace speaker
