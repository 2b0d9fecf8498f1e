#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace speaker
{
class AudioEngine;
class WebUIBridge;

// Presents the engine's safety stops on the message thread: takes the pending
// stop exactly once, turns the project's master mute on and sends the stop's
// message to the main window's page as "nativeError". The desktop shell and
// serve share it; the shell adds its own reactions (tray, raising the window).
class SafetyStopPresenter final : private juce::Timer
{
public:
    // `mainPage` answers the main window's bridge, or nullptr while there is none.
    SafetyStopPresenter(AudioEngine& engine, std::function<WebUIBridge*()> mainPage);
    ~SafetyStopPresenter() override;
    SafetyStopPresenter(const SafetyStopPresenter&) = delete;
    SafetyStopPresenter& operator=(const SafetyStopPresenter&) = delete;

    // Polls on a timer of its own: 2 Hz while DSP is stopped, 10 Hz while it runs.
    // A host with its own periodic timer calls poll() from there instead.
    void startPolling();
    void stopPolling();

    // One presentation step. Returns the safety-stop code taken (0 when none was
    // pending).
    int poll();

    // The message of the stop being shown; empty once DSP runs again.
    const juce::String& currentMessage() const noexcept { return message; }

    // The host's reactions: after a stop was taken and before its message goes
    // to the page, and when DSP runs again after one was shown.
    std::function<void(int code, const juce::String& message)> onSafetyStop;
    std::function<void()> onSafetyStopCleared;

private:
    void timerCallback() override;

    AudioEngine& engine;
    std::function<WebUIBridge*()> mainPage;
    juce::String message;
};
} // namespace speaker
