#include "app/SettingsFile.h"

namespace speaker
{
juce::File settingsFolder()
{
    // An unset, empty or relative XDG_CONFIG_HOME is to be ignored.
    const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath(configHome) ? juce::File(configHome)
                                                             : juce::File("~").getChildFile(".config");
    return base.getChildFile("Halvorn");
}

juce::PropertiesFile::Options settingsFileOptions(const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = "settings";
    // JUCE puts a relative folder name into the home directory; an absolute
    // one is taken as it is.
    options.folderName = settingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    return options;
}

bool adoptLegacySettingsFile()
{
    const auto current = settingsFileOptions().getDefaultFile();
    const auto legacy = settingsFileOptions("Lumetra").getDefaultFile();
    if (current.existsAsFile() || ! legacy.existsAsFile())
        return false;
    // What cannot be copied leaves a first start.
    return current.getParentDirectory().createDirectory() && legacy.copyFileTo(current);
}
} // namespace speaker
