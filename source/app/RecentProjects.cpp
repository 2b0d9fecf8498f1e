/*
 * Keeps a juce::RecentlyOpenedFilesList in step with the settings value under kKey, which holds
 * one full path per line. The constructor fills the list from that value. add and clear change the
 * list, rebuild the value through write, then save the settings file.
 */
#include "app/RecentProjects.h"

namespace speaker
{
namespace
{
constexpr const char* kKey = "recentProjects";
}

RecentProjects::RecentProjects(juce::PropertiesFile& s) : settings(s)
{
    list.setMaxNumberOfItems(kMaximum);
    // restoreFromString would keep every line; only the first ten count.
    auto lines = juce::StringArray::fromLines(settings.getValue(kKey));
    lines.removeEmptyStrings();
    // This adds from the last kept line back to the first because addFile puts each file in front,
    // so the stored order survives.
    for (int i = juce::jmin(lines.size(), kMaximum); --i >= 0;)
        list.addFile(juce::File(lines[i]));
    list.removeNonExistentFiles();
}

void RecentProjects::add(const juce::File& file)
{
    list.addFile(file);
    write();
    settings.saveIfNeeded();
}

std::vector<juce::File> RecentProjects::files()
{
    list.removeNonExistentFiles();
    std::vector<juce::File> result;
    for (int i = 0; i < list.getNumFiles(); ++i)
        result.push_back(list.getFile(i));
    return result;
}

void RecentProjects::clear()
{
    list.clear();
    write();
    settings.saveIfNeeded();
}

void RecentProjects::write()
{
    juce::StringArray lines;
    for (int i = 0; i < list.getNumFiles(); ++i)
        lines.add(list.getFile(i).getFullPathName());
    settings.setValue(kKey, lines.joinIntoString("\n"));
}
} // namespace speaker
