#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

namespace speaker
{
// The in-app list of recently opened or saved projects, most recent first, kept
// in the settings file as "recentProjects" (one full path per line). Linux has
// no system-wide list of recent documents to register with.
class RecentProjects
{
public:
    static constexpr int kMaximum = 10;

    // Loads the stored list and drops files that no longer exist.
    explicit RecentProjects(juce::PropertiesFile& settings);

    // Puts `file` first (once), keeps at most ten, writes and saves the settings.
    void add(const juce::File& file);
    // The files that still exist, in order; missing ones leave the list.
    std::vector<juce::File> files();
    void clear();
    // Writes the list without saving the file.
    void write();

private:
    juce::PropertiesFile& settings;
    juce::RecentlyOpenedFilesList list;
};
} // namespace speaker
