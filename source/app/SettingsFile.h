#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace speaker
{
// The per-user settings file. Linux users expect it under
// $XDG_CONFIG_HOME (default ~/.config), in the folder "Halvorn".
juce::File settingsFolder();

// The options of the settings file for an application name ("Corvana", or
// "Lumetra" for the legacy file beside it).
juce::PropertiesFile::Options settingsFileOptions(const juce::String& applicationName = "Corvana");

// Copies the legacy Lumetra.settings to Corvana.settings when only the legacy
// file exists; the legacy file stays. Returns true when it copied.
bool adoptLegacySettingsFile();
} // namespace speaker
