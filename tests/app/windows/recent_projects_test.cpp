// Recent projects: most recent first, once each, at most ten, files that are
// gone left out, kept one path per line.

#include "WindowTestSupport.h"

#include "app/RecentProjects.h"

namespace speaker::test
{
namespace
{
TEST(RecentProjects, KeepsTenMostRecentExistingFiles)
{
    TemporarySettings settings;
    std::vector<juce::File> files;
    for (int i = 0; i < 12; ++i)
    {
        files.push_back(settings.folder.getChildFile("project" + juce::String(i) + ".corv"));
        ASSERT_TRUE(files.back().replaceWithText("{}"));
    }

    RecentProjects recent(*settings);
    EXPECT_TRUE(recent.files().empty());
    for (const auto& f : files)
        recent.add(f);
    recent.add(files[5]);
    auto list = recent.files();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], files[5]) << "an added file moves to the top, once";
    EXPECT_EQ(list[1], files[11]);
    EXPECT_EQ(list[9], files[2]) << "the oldest fell off";
    EXPECT_EQ(settings->getValue("recentProjects").upToFirstOccurrenceOf("\n", false, false), files[5].getFullPathName());

    ASSERT_TRUE(files[11].deleteFile());
    list = recent.files();
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[1], files[10]) << "a deleted file leaves the list when it is read";

    // The next start: stored lines beyond ten and missing files are dropped.
    juce::StringArray lines;
    lines.add(settings.folder.getChildFile("gone.corv").getFullPathName());
    for (int i = 0; i < 11; ++i)
        lines.add(files[static_cast<size_t>(i)].getFullPathName());
    settings->setValue("recentProjects", lines.joinIntoString("\n"));
    RecentProjects restored(*settings);
    list = restored.files();
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0], files[0]);
    EXPECT_EQ(list[8], files[8]);

    restored.clear();
    EXPECT_TRUE(restored.files().empty());
    EXPECT_EQ(settings->getValue("recentProjects"), "");
}
} // namespace
} // namespace speaker::test
