/*
 * Tests where the settings file lives and how it is written. The folder follows XDG_CONFIG_HOME
 * only when it is an absolute path; otherwise it falls back to .config under the home folder. Keys
 * are stored as XML and told apart by case. adoptLegacySettingsFile copies the file under the
 * older name only when that file alone exists.
 */
#include "app/SettingsFile.h"

#include "AppTestSupport.h"

namespace speaker::test
{
namespace
{
using SettingsFileTest = ThrowAwayHome;

TEST_F(SettingsFileTest, LivesInTheConfigFolderOfTheUser)
{
    struct Case
    {
        std::optional<std::string> configHome;
        juce::String expectedFolder;
    };
    // Unset, empty and relative values all give the same folder; only the absolute path under root
    // replaces the .config folder.
    const std::vector<Case> cases {
        { std::nullopt, home.getFullPathName() + "/.config/Halvorn" },
        { std::string(), home.getFullPathName() + "/.config/Halvorn" },
        { std::string("relative/config"), home.getFullPathName() + "/.config/Halvorn" },
        { root.getChildFile("xdg").getFullPathName().toStdString(), root.getFullPathName() + "/xdg/Halvorn" },
    };
    for (const auto& c : cases)
    {
        // Each case sets the variable in turn; nullopt stands for an unset variable, as the trace
        // text shows.
        env.set("XDG_CONFIG_HOME", c.configHome);
        SCOPED_TRACE(c.configHome.value_or("(unset)"));
        EXPECT_EQ(settingsFolder().getFullPathName(), c.expectedFolder);
        EXPECT_EQ(settingsFileOptions().getDefaultFile().getFullPathName(), c.expectedFolder + "/Corvana.settings");
        // The name argument changes only the file name, never the folder.
        EXPECT_EQ(settingsFileOptions("Lumetra").getDefaultFile().getFullPathName(), c.expectedFolder + "/Lumetra.settings");
    }
}

TEST_F(SettingsFileTest, WritesXmlWithCaseSensitiveKeys)
{
    {
        juce::PropertiesFile file(settingsFileOptions());
        file.setValue("sessionCleanShutdown", false);
        // Differs from the previous key only in case; both must survive the save as separate
        // entries.
        file.setValue("SessionCleanShutdown", true);
        ASSERT_TRUE(file.saveIfNeeded());
    }
    const auto onDisk = settingsFileOptions().getDefaultFile();
    const auto xml = juce::parseXML(onDisk);
    // A null parse means the file is not XML; the file's text is printed to show what was written
    // instead.
    ASSERT_NE(xml, nullptr) << onDisk.loadFileAsString();
    juce::PropertiesFile file(settingsFileOptions());
    EXPECT_FALSE(file.getBoolValue("sessionCleanShutdown", true));
    EXPECT_TRUE(file.getBoolValue("SessionCleanShutdown", false));
}

TEST_F(SettingsFileTest, TheLegacyFileIsCopiedOnlyWhenItIsTheOnlyOne)
{
    const auto current = settingsFileOptions().getDefaultFile();
    const auto legacy = settingsFileOptions("Lumetra").getDefaultFile();
    // With neither file present, nothing is adopted and no current file is created.
    EXPECT_FALSE(adoptLegacySettingsFile()) << "neither file";
    EXPECT_FALSE(current.exists());

    {
        juce::PropertiesFile old(settingsFileOptions("Lumetra"));
        old.setValue("lastProjectState", "legacy");
        ASSERT_TRUE(old.saveIfNeeded());
    }
    EXPECT_TRUE(adoptLegacySettingsFile());
    // Adoption copies: the legacy file is left in place and its value appears in the current file.
    EXPECT_TRUE(legacy.existsAsFile()) << "the legacy file stays";
    EXPECT_EQ(juce::PropertiesFile(settingsFileOptions()).getValue("lastProjectState"), "legacy");

    {
        juce::PropertiesFile now(settingsFileOptions());
        now.setValue("lastProjectState", "current");
        ASSERT_TRUE(now.saveIfNeeded());
    }
    // Once a current file exists, adoption refuses and the current value is kept.
    EXPECT_FALSE(adoptLegacySettingsFile()) << "both files";
    EXPECT_EQ(juce::PropertiesFile(settingsFileOptions()).getValue("lastProjectState"), "current");
}
} // namespace
} // namespace speaker::test
