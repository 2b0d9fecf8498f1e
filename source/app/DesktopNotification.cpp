#include "app/DesktopNotification.h"

namespace speaker
{
namespace
{
juce::String findOnPath(const juce::String& name)
{
    for (const auto& dir : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", {}), ":", {}))
        if (juce::File::isAbsolutePath(dir))
            if (const auto candidate = juce::File(dir).getChildFile(name); candidate.existsAsFile())
                return candidate.getFullPathName();
    return {};
}
} // namespace

DesktopNotification::DesktopNotification(juce::String p) : program(p.isEmpty() ? findOnPath("notify-send") : std::move(p)) {}

DesktopNotification::~DesktopNotification()
{
    // notify-send ends by itself within D-Bus's timeout; leave no child behind.
    if (last != nullptr && last->isRunning())
        last->kill();
}

bool DesktopNotification::show(const juce::String& title, const juce::String& body)
{
    // The child is forked before the program is looked at: a missing one
    // would only show as a failed child.
    if (program.isEmpty() || ! juce::File(program).existsAsFile())
        return false;
    // A request still under way is not waited for; its successor replaces it.
    if (last != nullptr && last->isRunning())
        last->kill();
    last = std::make_unique<juce::ChildProcess>();
    const juce::StringArray arguments { program, "--app-name=Corvana", "--urgency=critical", "--", title, body };
    if (! last->start(arguments, 0))
    {
        last.reset();
        return false;
    }
    return true;
}

int DesktopNotification::waitForLast(int timeoutMs)
{
    if (last == nullptr || ! last->waitForProcessToFinish(timeoutMs))
        return -1;
    return static_cast<int>(last->getExitCode());
}
} // namespace speaker
