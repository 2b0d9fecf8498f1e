/*
 * Keeps the main window's panel layout in a properties file, each value stored under "workspace."
 * plus its key. The constructor reads every stored value, clamps the three sizes to their
 * WidthRule ranges, replaces an unknown navigation section with "library", migrates an old
 * Inspector height and then writes the layout version. setValue takes one key and value from the
 * page, validates it, updates the field, stores it through write and reports whether nothing
 * changed, the layout changed, or the separate panel windows must follow. reset restores the
 * defaults and writes them; toJson reports every field, including selectedNodeId, which is kept in
 * memory only.
 */
#include "app/Workspace.h"

namespace speaker
{
namespace
{
// Allowed range and fallback for one stored size; key is the part after the "workspace." prefix.
struct WidthRule
{
    const char* key;
    int minimum;
    int maximum;
    int defaultValue;
};

// Sizes are clamped to these ranges both when read at start and when set from the page, so a
// stored modulesWidth of 900 loads as 420.
constexpr WidthRule kModulesWidth { "modulesWidth", 220, 420, 280 };
constexpr WidthRule kInspectorHeight { "inspectorHeight", 280, 520, 312 };
constexpr WidthRule kIoMonitorWidth { "ioMonitorWidth", 210, 420, 248 };
// Earlier layouts opened the Inspector at 340 px; version 2 made 312 the default.
constexpr int kOldInspectorHeight = 340;
// Written at every start, so the Inspector height migration below can only fire on the first start
// with a file written before version 2.
constexpr int kLayoutVersion = 2;

juce::String settingKey(const juce::String& key) { return "workspace." + key; }

// A missing key yields defaultValue and a stored value outside the range is clamped, e.g. an
// inspectorHeight of 100 comes back as 280.
int readSize(juce::PropertiesFile& settings, const WidthRule& rule)
{
    return juce::jlimit(rule.minimum, rule.maximum, settings.getIntValue(settingKey(rule.key), rule.defaultValue));
}
} // namespace

// Both the constructor and setValue reject any other name, so navigationSection always holds one
// of these four.
bool Workspace::isSection(const juce::String& name)
{
    return name == "structure" || name == "library" || name == "monitor" || name == "analyzer";
}

Workspace::Workspace(juce::PropertiesFile& s) : settings(s)
{
    modulesVisible = settings.getBoolValue(settingKey("modulesVisible"), true);
    navigationSection = settings.getValue(settingKey("navigationSection"), "library");
    if (! isSection(navigationSection))
        navigationSection = "library";
    inspectorVisible = settings.getBoolValue(settingKey("inspectorVisible"), true);
    ioMonitorVisible = settings.getBoolValue(settingKey("ioMonitorVisible"), true);
    ioMonitorDetached = settings.getBoolValue(settingKey("ioMonitorDetached"), false);
    modulesWidth = readSize(settings, kModulesWidth);
    inspectorHeight = readSize(settings, kInspectorHeight);
    ioMonitorWidth = readSize(settings, kIoMonitorWidth);
    // Never read back: every start begins docked, and the write below overwrites a stale stored
    // true.
    inspectorDetached = false;

    // Only an exact 340 from a file whose layoutVersion is below 2 (a missing version counts as 1)
    // becomes 312; because the version is written next, a 340 chosen later survives restarts.
    if (inspectorHeight == kOldInspectorHeight && settings.getIntValue(settingKey("layoutVersion"), 1) < kLayoutVersion)
        inspectorHeight = kInspectorHeight.defaultValue;
    settings.setValue(settingKey("layoutVersion"), kLayoutVersion);
    write("inspectorDetached");
    write("inspectorHeight");
}

// Stores the field that belongs to key; any key not listed here, such as selectedNodeId, is
// skipped without a write.
void Workspace::write(const juce::String& key)
{
    if (key == "navigationSection")
        settings.setValue(settingKey(key), navigationSection);
    else if (key == "modulesVisible")
        settings.setValue(settingKey(key), modulesVisible);
    else if (key == "inspectorVisible")
        settings.setValue(settingKey(key), inspectorVisible);
    else if (key == "inspectorDetached")
        settings.setValue(settingKey(key), inspectorDetached);
    else if (key == "ioMonitorVisible")
        settings.setValue(settingKey(key), ioMonitorVisible);
    else if (key == "ioMonitorDetached")
        settings.setValue(settingKey(key), ioMonitorDetached);
    else if (key == "modulesWidth")
        settings.setValue(settingKey(key), modulesWidth);
    else if (key == "inspectorHeight")
        settings.setValue(settingKey(key), inspectorHeight);
    else if (key == "ioMonitorWidth")
        settings.setValue(settingKey(key), ioMonitorWidth);
}

Workspace::Change Workspace::setValue(const juce::String& key, const juce::var& value)
{
    // A value equal to the field returns ignored with no write; otherwise the field is stored and
    // the caller's chosen Change is returned.
    const auto flag = [&](bool& field, Change accepted) {
        const bool next = static_cast<bool>(value);
        if (next == field)
            return Change::ignored;
        field = next;
        write(key);
        return accepted;
    };
    // The value is clamped before comparison, so modulesWidth 500 becomes 420, and a second
    // request for 500 is ignored once 420 is held.
    const auto size = [&](int& field, const WidthRule& rule) {
        const int next = juce::jlimit(rule.minimum, rule.maximum, static_cast<int>(value));
        if (next == field)
            return Change::ignored;
        field = next;
        write(key);
        return Change::changed;
    };

    if (key == "navigationSection")
    {
        const auto section = value.toString();
        if (! isSection(section) || section == navigationSection)
            return Change::ignored;
        navigationSection = section;
        write(key);
        return Change::changed;
    }
    if (key == "modulesVisible")
        return flag(modulesVisible, Change::changed);
    if (key == "inspectorVisible")
        return flag(inspectorVisible, Change::changedWindows);
    if (key == "inspectorDetached")
    {
        // The Inspector is always docked: only a stale detached flag is undone.
        if (! inspectorDetached)
            return Change::ignored;
        inspectorDetached = false;
        write(key);
        return Change::changedWindows;
    }
    if (key == "ioMonitorVisible")
        return flag(ioMonitorVisible, Change::changedWindows);
    if (key == "ioMonitorDetached")
    {
        const bool detached = static_cast<bool>(value);
        // Ignored only when nothing would change: a detach request while the monitor is hidden and
        // already flagged detached is still applied, since detaching forces it visible. Example:
        // detached true, visible false, value true gives visible true and changedWindows.
        if (detached == ioMonitorDetached && ! (detached && ! ioMonitorVisible))
            return Change::ignored;
        ioMonitorDetached = detached;
        if (detached)
            ioMonitorVisible = true;
        // Both keys are written because the visibility may have changed above.
        write("ioMonitorDetached");
        write("ioMonitorVisible");
        return Change::changedWindows;
    }
    if (key == "modulesWidth")
        return size(modulesWidth, kModulesWidth);
    if (key == "inspectorHeight")
        return size(inspectorHeight, kInspectorHeight);
    if (key == "ioMonitorWidth")
        return size(ioMonitorWidth, kIoMonitorWidth);
    // Kept in memory only; write has no branch for it, so it is not saved between runs.
    if (key == "selectedNodeId")
    {
        const auto id = value.toString();
        if (id == selectedNodeId)
            return Change::ignored;
        selectedNodeId = id;
        return Change::changed;
    }
    return Change::ignored;
}

// Writes every stored key; selectedNodeId is cleared only in memory and layoutVersion is left as
// the constructor wrote it.
void Workspace::reset()
{
    navigationSection = "library";
    modulesVisible = inspectorVisible = ioMonitorVisible = true;
    inspectorDetached = ioMonitorDetached = false;
    modulesWidth = kModulesWidth.defaultValue;
    inspectorHeight = kInspectorHeight.defaultValue;
    ioMonitorWidth = kIoMonitorWidth.defaultValue;
    selectedNodeId.clear();
    for (const auto* key : { "navigationSection", "modulesVisible", "inspectorVisible", "inspectorDetached", "ioMonitorVisible",
                             "ioMonitorDetached", "modulesWidth", "inspectorHeight", "ioMonitorWidth" })
        write(key);
}

juce::String Workspace::toJson() const
{
    // The var takes a reference to the object, so the object lives as long as result.
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("navigationSection", navigationSection);
    object->setProperty("modulesVisible", modulesVisible);
    object->setProperty("inspectorVisible", inspectorVisible);
    object->setProperty("inspectorDetached", inspectorDetached);
    object->setProperty("ioMonitorVisible", ioMonitorVisible);
    object->setProperty("ioMonitorDetached", ioMonitorDetached);
    object->setProperty("modulesWidth", modulesWidth);
    object->setProperty("inspectorHeight", inspectorHeight);
    object->setProperty("ioMonitorWidth", ioMonitorWidth);
    object->setProperty("selectedNodeId", selectedNodeId);
    // The second argument puts the whole object on one line.
    return juce::JSON::toString(result, true);
}
} // namespace speaker
