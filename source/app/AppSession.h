#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace speaker
{
class AudioEngine;

// Keys of the settings file that the lifecycle reads and writes.
namespace sessionKeys
{
inline constexpr const char* cleanShutdown = "sessionCleanShutdown";
inline constexpr const char* recoveryState = "recoveryProjectState";
inline constexpr const char* recoveryDirty = "recoveryProjectDirty";
inline constexpr const char* lastState = "lastProjectState";
inline constexpr const char* lastDirty = "lastProjectDirty";
inline constexpr const char* audioDeviceState = "audioDeviceState";
} // namespace sessionKeys

inline constexpr const char* kRecoveryMessage =
    "The previous session ended unexpectedly. The latest recovery state was restored with DSP stopped.";

// The steps of starting and stopping that need no window, in the order the
// application runs them. Message thread.

struct ProjectRestore
{
    bool recovery = false; // the previous session did not end in order
    bool restored = false; // a stored project replaced the start project
};

// Restores the last project, or the recovery copy after an unclean exit. A
// stored project that cannot be read leaves the start project, quietly.
ProjectRestore restoreProject(AudioEngine& engine, juce::PropertiesFile& settings);

// Opens the audio device from its stored state. Returns the message to show,
// empty when the device (or no device) opened as stored.
juce::String restoreAudioDevice(AudioEngine& engine, juce::PropertiesFile& settings);

// While running: the recovery copy and an unclean flag, so that a process that
// dies from here on is recovered at the next start.
void writeRecoveryState(AudioEngine& engine, juce::PropertiesFile& settings);

// At an orderly stop: the project as last and recovery copy, and the device state.
void writeShutdownState(AudioEngine& engine, juce::PropertiesFile& settings);
// The last step of an orderly stop.
void writeCleanShutdown(juce::PropertiesFile& settings);

// The one message the page shows after start, if any.
juce::String startMessage(const juce::String& startError, const ProjectRestore& restore);

// What a request to quit does.
enum class QuitAction
{
    hideToTray,
    confirmComputerAudio,
    quit
};
QuitAction decideQuit(bool minimizeToTray, bool computerAudioInput);
} // namespace speaker
