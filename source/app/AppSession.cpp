/*
 * Saves and restores the project and audio-device state in the settings file across sessions.
 * While running, writeRecoveryState marks the session unclean and stores a recovery copy. An
 * orderly stop calls writeShutdownState and then writeCleanShutdown. At the next start,
 * restoreProject reads the recovery copy when the clean flag is false, otherwise the last state.
 */
#include "app/AppSession.h"

#include "engine/AudioEngine.h"
#include "engine/ComputerAudioCapture.h"
#include "model/Json.h"
#include "model/ProjectFile.h"

namespace speaker
{
namespace
{
std::string currentProjectJson(const AudioEngine& engine)
{
    return toJsonText(engine.projectState());
}
} // namespace

ProjectRestore restoreProject(AudioEngine& engine, juce::PropertiesFile& settings)
{
    ProjectRestore result;
    const char* sourceKey = sessionKeys::lastState;
    const char* dirtyKey = sessionKeys::lastDirty;
    // The clean flag defaults to true, so a first run with no flag reads the last state. The
    // recovery copy is used only when the flag is false and that copy is non-empty.
    if (! settings.getBoolValue(sessionKeys::cleanShutdown, true)
        && settings.getValue(sessionKeys::recoveryState).isNotEmpty())
    {
        sourceKey = sessionKeys::recoveryState;
        dirtyKey = sessionKeys::recoveryDirty;
        result.recovery = true;
    }

    // An empty, unparsable or rejected project returns with restored false, leaving the engine's
    // current project in place.
    const auto text = settings.getValue(sourceKey);
    if (text.isEmpty())
        return result;
    juce::var parsed;
    if (! parseJson(text.toStdString(), parsed))
        return result;
    AppSettings project;
    std::string error;
    if (! settingsFromVar(parsed, project, error) || ! engine.applySettings(std::move(project), error))
        return result;
    // History is cleared so undo cannot step back to the start project; the dirty flag is then
    // taken from the stored copy.
    engine.clearHistory();
    engine.setUnsavedChanges(settings.getBoolValue(dirtyKey, false));
    result.restored = true;
    return result;
}

juce::String restoreAudioDevice(AudioEngine& engine, juce::PropertiesFile& settings)
{
    std::unique_ptr<juce::XmlElement> state;
    if (const auto text = settings.getValue(sessionKeys::audioDeviceState); text.isNotEmpty())
        state = juce::parseXML(text);
    // The manager opens the default device for anything but a device setup.
    return engine.openAudioDevice(state != nullptr && state->hasTagName("DEVICESETUP") ? state.get() : nullptr);
}

void writeRecoveryState(AudioEngine& engine, juce::PropertiesFile& settings)
{
    const bool dirty = engine.hasUnsavedChanges();
    // The unclean flag is written with the copy and saved at once, so a crash from here on finds
    // it false.
    settings.setValue(sessionKeys::cleanShutdown, false);
    settings.setValue(sessionKeys::recoveryState, juce::String(currentProjectJson(engine)));
    settings.setValue(sessionKeys::recoveryDirty, dirty);
    settings.saveIfNeeded();
}

void writeShutdownState(AudioEngine& engine, juce::PropertiesFile& settings)
{
    const juce::String json(currentProjectJson(engine));
    const bool dirty = engine.hasUnsavedChanges();
    // Both copies get the same JSON, so the next start reads the same project whichever key it
    // picks. Nothing is saved here; writeCleanShutdown saves.
    settings.setValue(sessionKeys::lastState, json);
    settings.setValue(sessionKeys::recoveryState, json);
    settings.setValue(sessionKeys::lastDirty, dirty);
    settings.setValue(sessionKeys::recoveryDirty, dirty);

    auto state = engine.getDeviceManager().createStateXml();
    if (state == nullptr)
        return;
    // When computer audio is captured (the engine flag or an aggregate device name), the input
    // device name is blanked and the input channels are dropped. The fact itself is kept in the
    // computerAudioInput attribute.
    const bool computerAudio = engine.isComputerAudioInput()
        || ComputerAudioCapture::isAggregateDeviceName(state->getStringAttribute("audioInputDeviceName").toStdString());
    state->setAttribute("computerAudioInput", computerAudio);
    if (computerAudio)
    {
        state->setAttribute("audioInputDeviceName", juce::String());
        state->removeAttribute("audioDeviceInChans");
    }
    settings.setValue(sessionKeys::audioDeviceState, state->toString());
}

void writeCleanShutdown(juce::PropertiesFile& settings)
{
    // Set and saved last, so a crash between writeShutdownState and this call still counts as
    // unclean.
    settings.setValue(sessionKeys::cleanShutdown, true);
    settings.saveIfNeeded();
}

juce::String startMessage(const juce::String& startError, const ProjectRestore& restore)
{
    // A start error wins; the recovery message appears only when the recovery copy was actually
    // restored.
    if (startError.isNotEmpty())
        return startError;
    return restore.recovery && restore.restored ? juce::String(kRecoveryMessage) : juce::String();
}

QuitAction decideQuit(bool minimizeToTray, bool computerAudioInput)
{
    // The tray takes precedence over the computer-audio confirmation.
    if (minimizeToTray)
        return QuitAction::hideToTray;
    return computerAudioInput ? QuitAction::confirmComputerAudio : QuitAction::quit;
}
} // namespace speaker
