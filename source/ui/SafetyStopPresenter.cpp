/*
 * Takes the engine's pending safety stop on each poll, from its own timer or from a host's, keeps
 * its message, calls onSafetyStop and sends the message to the main page as an error. The kept
 * message lets a later poll notice that DSP runs again.
 */
#include "ui/SafetyStopPresenter.h"

#include "engine/AudioEngine.h"
#include "ui/WebUIBridge.h"

namespace speaker
{
namespace
{
constexpr int kStoppedRateHz = 2;
constexpr int kRunningRateHz = 10;
} // namespace

SafetyStopPresenter::SafetyStopPresenter(AudioEngine& e, std::function<WebUIBridge*()> page)
    : engine(e), mainPage(std::move(page))
{
}

SafetyStopPresenter::~SafetyStopPresenter()
{
    stopTimer();
}

void SafetyStopPresenter::startPolling()
{
    startTimerHz(engine.isRunning() ? kRunningRateHz : kStoppedRateHz);
}

void SafetyStopPresenter::stopPolling()
{
    stopTimer();
}

int SafetyStopPresenter::poll()
{
    // Clearing comes before the take, so a stop taken in this same poll sets the message again
    // right after.
    if (message.isNotEmpty() && engine.isRunning())
    {
        message.clear();
        if (onSafetyStopCleared)
            onSafetyStopCleared();
    }

    // Taking the stop swaps it with 0, so each one is presented once, and turns
    // the project's master mute on.
    const int code = engine.takeSafetyStop();
    const juce::String text(AudioEngine::safetyStopMessage(code));
    if (text.isEmpty())
        return code;

    message = text;
    if (onSafetyStop)
        onSafetyStop(code, message);
    if (auto* page = mainPage ? mainPage() : nullptr)
        page->emitError(message);
    return code;
}

void SafetyStopPresenter::timerCallback()
{
    poll();
    const int rate = engine.isRunning() ? kRunningRateHz : kStoppedRateHz;
    // The interval is in whole milliseconds (10 Hz gives 100, 2 Hz gives 500), so the timer
    // restarts only when the running state changed the rate.
    if (getTimerInterval() != 1000 / rate)
        startTimerHz(rate);
}
} // namespace speaker
