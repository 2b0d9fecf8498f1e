#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace speaker
{
// Desktop notifications through notify-send (freedesktop notifications over
// D-Bus). The tool runs as a child process so that a slow or missing
// notification service never holds up the message thread; without the tool
// or a service nothing is shown and nothing fails.
class DesktopNotification
{
public:
    // `program` empty: notify-send from the PATH.
    explicit DesktopNotification(juce::String program = {});
    ~DesktopNotification();

    // Returns false when no notification could be requested.
    bool show(const juce::String& title, const juce::String& body);

    // Waits for the last request to end; its exit code, or -1 without one.
    int waitForLast(int timeoutMs);

private:
    juce::String program;
    std::unique_ptr<juce::ChildProcess> last;
};
} // namespace speaker
