#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace speaker
{
// The main window's panel layout, kept in the settings file under
// "workspace.<key>". Message thread only.
class Workspace
{
public:
    // Reads the stored layout (values clamped, unknown sections replaced) and
    // writes what every start writes: the layout version, the docked
    // Inspector and the resolved Inspector height.
    explicit Workspace(juce::PropertiesFile& settings);

    enum class Change
    {
        ignored,
        changed,
        changedWindows, // the separate panel windows must follow
    };

    // One key as the page sends it; unknown keys and invalid values are ignored.
    Change setValue(const juce::String& key, const juce::var& value);
    // The default layout, every key written.
    void reset();

    juce::String toJson() const;

    juce::String navigationSection = "library";
    bool modulesVisible = true;
    bool inspectorVisible = true;
    bool inspectorDetached = false;
    bool ioMonitorVisible = true;
    bool ioMonitorDetached = false;
    int modulesWidth = 280;
    int inspectorHeight = 312;
    int ioMonitorWidth = 248;
    juce::String selectedNodeId;

    static bool isSection(const juce::String& name);

private:
    void write(const juce::String& key);

    juce::PropertiesFile& settings;
};
} // namespace speaker
