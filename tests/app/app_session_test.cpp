/*
 * Drives the application's start and stop sequence without windows, against a throw-away home, and
 * checks what comes back and what reaches the settings file. Session runs the start steps in a
 * fixed order: adopt a legacy settings file, open the settings, load the start project, restore
 * the stored project, add test devices, restore the audio device, and write a recovery copy.
 * stop() writes the shutdown state, destroys the engine and then marks a clean shutdown. kill()
 * drops everything without writing, standing for a crash. Tests read the file afresh through
 * onDisk(), and they seed it directly to feed a start with chosen state.
 */
#include "app/AppSession.h"
#include "app/SettingsFile.h"

#include "engine/AudioEngine.h"
#include "engine/TestAudioDevice.h"
#include "model/Json.h"

#include "AppTestSupport.h"

#include <memory>

namespace speaker::test
{
namespace
{
// The test device has 4 inputs and 6 outputs; the device tests expect exactly these counts of
// active channels.
void addTestDevice(AudioEngine& engine)
{
    TestDeviceConfig config;
    config.inputChannels = 4;
    config.outputChannels = 6;
    engine.getDeviceManager().addAudioDeviceType(std::make_unique<TestAudioDeviceType>(std::vector<TestDeviceConfig> { config }, true));
}

// One run of the application's non-window part: the settings file, the
// engine, the start steps in order; stop() runs the orderly stop.
struct Session
{
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<AudioEngine> engine;
    ProjectRestore restore;
    juce::String startError;

    // Devices are added after the project restore and before restoreAudioDevice, so the stored
    // device state can name the test device; an empty function adds none.
    explicit Session(const std::function<void(AudioEngine&)>& addDevices = addTestDevice)
    {
        adoptLegacySettingsFile();
        settings = std::make_unique<juce::PropertiesFile>(settingsFileOptions());
        engine = std::make_unique<AudioEngine>();
        std::string error;
        EXPECT_TRUE(engine->loadStartProject(error)) << error;
        restore = restoreProject(*engine, *settings);
        if (addDevices)
            addDevices(*engine);
        startError = restoreAudioDevice(*engine, *settings);
        // The recovery copy is written at once, so a session killed right after start still leaves
        // one on disk.
        writeRecoveryState(*engine, *settings);
    }

    void stop()
    {
        // Shutdown state is written while the engine still exists; the clean-shutdown flag is
        // written only after the engine is destroyed.
        writeShutdownState(*engine, *settings);
        engine.reset();
        writeCleanShutdown(*settings);
        settings.reset();
    }

    // A crash: nothing more is written.
    void kill()
    {
        engine.reset();
        settings.reset();
    }

    // Joins the device start error and the restore result into the start message; empty means
    // nothing to report.
    juce::String message() const { return startMessage(startError, restore); }

    // An edit the user has not saved.
    std::string rename(const std::string& name)
    {
        engine->setProjectName(name);
        // Marks the project dirty, so the tests can see whether that flag survives a stop or a
        // crash.
        engine->setUnsavedChanges(true);
        return name;
    }
};

// What another process would read from the disk now.
std::unique_ptr<juce::PropertiesFile> onDisk()
{
    // A fresh PropertiesFile reads the file from disk, so it shows only what has been saved.
    return std::make_unique<juce::PropertiesFile>(settingsFileOptions());
}

juce::String deviceState(const juce::String& inputName, const juce::String& extra = {})
{
    // Stored device XML for the test device type; extra is inserted as further attributes, for
    // example computerAudioInput="yes".
    return "<DEVICESETUP deviceType=\"Test\" audioOutputDeviceName=\"Test Device\" audioInputDeviceName=\"" + inputName
           + "\" audioDeviceRate=\"48000\" audioDeviceBufferSize=\"256\" audioDeviceInChans=\"11\" " + extra + "/>";
}

using AppSessionTest = ThrowAwayHome;

TEST_F(AppSessionTest, FirstStartShowsTheStereoProjectAndIsUncleanOnDiskWhileRunning)
{
    // With no settings file yet, the start project is the stereo default: 2 inputs, 4 outputs, one
    // node per terminal and 4 connections.
    Session session;
    EXPECT_FALSE(session.restore.recovery);
    EXPECT_FALSE(session.restore.restored);
    EXPECT_EQ(session.message(), "");
    const auto project = session.engine->getSettings();
    EXPECT_EQ(project.inputCount, 2);
    EXPECT_EQ(project.outputCount, 4);
    std::vector<std::string> ids;
    for (const auto& node : project.nodes)
        ids.push_back(node.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "in1", "in2", "out1", "out2", "out3", "out4" }))
        << "the terminals of the counted inputs and outputs are on the canvas";
    EXPECT_EQ(project.connections.size(), 4u);
    EXPECT_FALSE(session.engine->hasUnsavedChanges());

    const auto disk = onDisk();
    // Defaults opposite to the expected values make a missing key fail; while running, the file
    // must say unclean and not dirty.
    EXPECT_FALSE(disk->getBoolValue("sessionCleanShutdown", true));
    EXPECT_FALSE(disk->getBoolValue("recoveryProjectDirty", true));
    juce::var recovery;
    ASSERT_TRUE(parseJson(disk->getValue("recoveryProjectState").toStdString(), recovery));
    EXPECT_FALSE(disk->getValue("recoveryProjectState").containsChar('\n')) << "one line";
    EXPECT_EQ(recovery["projectName"].toString(), "Untitled");

    session.stop();
    EXPECT_TRUE(onDisk()->getBoolValue("sessionCleanShutdown", false));
}

TEST_F(AppSessionTest, AnOrderlyStopRestoresTheLastProjectAndItsFlagWithoutAMessage)
{
    // Runs once with an unsaved edit and once with a saved one, each through a full stop, to show
    // the dirty flag is carried over as stored.
    for (const bool dirty : { true, false })
    {
        SCOPED_TRACE(dirty);
        std::string name;
        {
            Session first;
            name = first.rename(dirty ? "Unsaved Mains" : "Saved Mains");
            if (! dirty)
                first.engine->clearUnsavedChanges();
            first.stop();
        }
        Session second;
        EXPECT_TRUE(second.restore.restored);
        EXPECT_FALSE(second.restore.recovery);
        EXPECT_EQ(second.engine->currentProjectName(), name);
        EXPECT_EQ(second.engine->hasUnsavedChanges(), dirty);
        EXPECT_FALSE(second.engine->canUndo()) << "a restored project starts a fresh history";
        EXPECT_FALSE(second.engine->isRunning());
        EXPECT_EQ(second.message(), "");
        second.stop();
    }
}

TEST_F(AppSessionTest, AfterACrashTheRecoveryCopyComesBackWithItsMessage)
{
    {
        Session first;
        first.rename("Saved at stop");
        first.stop();
    }
    {
        Session crashed;
        crashed.rename("Edited before the crash");
        // Writes the edited project as the recovery copy; the crash then skips writeShutdownState,
        // so the last project on disk is still the one from the first session.
        writeRecoveryState(*crashed.engine, *crashed.settings);
        crashed.kill();
    }
    Session next;
    EXPECT_TRUE(next.restore.recovery);
    EXPECT_TRUE(next.restore.restored);
    EXPECT_EQ(next.engine->currentProjectName(), "Edited before the crash");
    EXPECT_TRUE(next.engine->hasUnsavedChanges());
    EXPECT_FALSE(next.engine->isRunning());
    // kill leaves sessionCleanShutdown false, so this start takes the recovery copy and shows the
    // recovery message.
    EXPECT_EQ(next.message(), kRecoveryMessage);
}

TEST_F(AppSessionTest, StoredProjectsThatCannotBeUsedLeaveTheStartProjectQuietly)
{
    // clean seeds sessionCleanShutdown, and recovery and last are written raw as the two stored
    // projects; expectRecovery is whether the start counts as a recovery.
    struct Case
    {
        const char* what;
        bool clean;
        juce::String recovery;
        juce::String last;
        juce::String expectedName;
        bool expectRecovery;
    };
    juce::String named;
    {
        Session s;
        s.rename("Last");
        named = juce::String(toJsonText(s.engine->projectState()));
        s.kill();
    }
    // After a crash, an empty recovery copy counts as none and the last project is used; a
    // non-empty but unusable copy still counts as a recovery, yet falls back to the start project.
    // On a clean start, a valid recovery copy is ignored, and an unusable last project also falls
    // back.
    const std::vector<Case> cases {
        { "empty recovery copy after a crash", false, "", named, "Last", false },
        { "recovery copy is not JSON", false, "{\"schemaVersion\": 3,", named, "Untitled", true },
        { "recovery copy is not a project", false, "[1, 2]", named, "Untitled", true },
        { "last project has an unknown schema", true, named, "{\"schemaVersion\": 9}", "Untitled", false },
        { "last project is empty", true, named, "", "Untitled", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            auto disk = onDisk();
            disk->setValue("sessionCleanShutdown", c.clean);
            disk->setValue("recoveryProjectState", c.recovery);
            disk->setValue("lastProjectState", c.last);
            ASSERT_TRUE(disk->saveIfNeeded());
        }
        Session s;
        EXPECT_EQ(s.engine->currentProjectName(), c.expectedName);
        EXPECT_EQ(s.restore.recovery, c.expectRecovery);
        // The start project has six nodes, so each fallback leaves the start project whole.
        EXPECT_EQ(s.engine->getSettings().nodes.size(), 6u);
        // Even the cases that count as a recovery show no message.
        EXPECT_EQ(s.message(), "") << "nothing to report";
        s.kill();
    }
}

TEST_F(AppSessionTest, TheLegacySettingsFileIsUsed)
{
    {
        Session s;
        s.rename("From Lumetra");
        s.stop();
    }
    const auto current = settingsFileOptions().getDefaultFile();
    // Moves the settings file to the legacy-named location, so the next start finds it only there.
    ASSERT_TRUE(current.moveFileTo(settingsFileOptions("Lumetra").getDefaultFile()));
    Session s;
    EXPECT_EQ(s.engine->currentProjectName(), "From Lumetra");
    // The next start copies the file to the current location and keeps the legacy file.
    EXPECT_TRUE(current.existsAsFile());
    EXPECT_TRUE(settingsFileOptions("Lumetra").getDefaultFile().existsAsFile());
}

TEST_F(AppSessionTest, TheDeviceOpensFromItsStoredStateAndIsStoredAgain)
{
    {
        auto disk = onDisk();
        disk->setValue("audioDeviceState", deviceState("Test Device"));
        ASSERT_TRUE(disk->saveIfNeeded());
    }
    Session s(addTestDevice);
    EXPECT_EQ(s.startError, "");
    auto* device = s.engine->getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 4) << "every input";
    EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 6) << "every output";
    EXPECT_FALSE(s.engine->isComputerAudioInput());
    s.stop();

    const auto stored = juce::parseXML(onDisk()->getValue("audioDeviceState"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getTagName(), "DEVICESETUP");
    EXPECT_EQ(stored->getStringAttribute("audioInputDeviceName"), "Test Device");
    // The stored state gains an explicit computerAudioInput attribute, false here, although the
    // seeded XML had none.
    EXPECT_TRUE(stored->hasAttribute("computerAudioInput"));
    EXPECT_FALSE(stored->getBoolAttribute("computerAudioInput"));
}

TEST_F(AppSessionTest, AStoredComputerAudioInputThatCannotStartFallsBackToTheDeviceInputsOnce)
{
    struct Case
    {
        juce::String inputName;
        juce::String extra;
    };
    // Three ways a stored state asks for computer audio, through two input names and one explicit
    // attribute; each must fall back to the device's own inputs.
    for (const auto& c : { Case { "Lumetra Computer Audio", "" }, Case { "Corvana Computer Audio", "" },
                           Case { "", "computerAudioInput=\"yes\"" } })
    {
        SCOPED_TRACE(c.inputName + c.extra);
        {
            Session audible;
            // The stopped session leaves the master unmuted, so the mute seen later comes from the
            // fallback.
            audible.engine->setMasterMute(false);
            audible.stop();
        }
        {
            // A crash with a recovery copy: the device's message wins.
            auto disk = onDisk();
            disk->setValue("audioDeviceState", deviceState(c.inputName, c.extra));
            // An unclean last stop makes this start a recovery as well, so the test shows which
            // message is kept.
            disk->setValue("sessionCleanShutdown", false);
            ASSERT_TRUE(disk->saveIfNeeded());
        }
        Session s(addTestDevice);
        auto* device = s.engine->getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 4) << "the device's own inputs";
        EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 6);
        EXPECT_FALSE(s.engine->isComputerAudioInput());
        // The fallback mutes the engine's live output, while the project's stored masterMute stays
        // false.
        EXPECT_TRUE(s.engine->isMasterMuted()) << "not the source the user chose";
        EXPECT_FALSE(s.engine->getSettings().masterMute) << "the project's setting is the user's";
        EXPECT_TRUE(s.restore.recovery);
        EXPECT_EQ(s.message(), "Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running. "
                               "The audio device's own inputs are used instead.");
        s.stop();

        const auto stored = juce::parseXML(onDisk()->getValue("audioDeviceState"));
        ASSERT_NE(stored, nullptr);
        // The fallback is stored, so the next start opens the device's inputs without showing the
        // message again.
        EXPECT_FALSE(stored->getBoolAttribute("computerAudioInput")) << "said once: the next start opens the inputs";
        EXPECT_EQ(stored->getStringAttribute("audioInputDeviceName"), "Test Device");
    }
}
} // namespace
} // namespace speaker::test
