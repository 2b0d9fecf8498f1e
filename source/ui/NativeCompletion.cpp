/*
 * Makes a result callback answer at most once. Copies share one State, and an atomic flag lets
 * only the first call through. When the last copy is destroyed without an answer, the fallback is
 * sent instead. Delivery runs at once on the message thread and is posted to it from any other
 * thread.
 */
#include "ui/WebUIBridge.h"

#include <atomic>

namespace speaker
{
struct NativeCompletion::State
{
    std::function<void(const juce::var&)> deliver;
    juce::var fallback;
    std::atomic<bool> done { false };

    void fire(const juce::var& value)
    {
        if (done.exchange(true) || ! deliver)
            return;
        if (juce::MessageManager::existsAndIsCurrentThread())
            deliver(value);
        else
            juce::MessageManager::callAsync([d = deliver, value] { d(value); });
    }

    ~State() { fire(fallback); }
};

NativeCompletion::NativeCompletion(std::function<void(const juce::var&)> deliver, juce::var fallback)
    : state(std::make_shared<State>())
{
    state->deliver = std::move(deliver);
    state->fallback = std::move(fallback);
}

void NativeCompletion::operator()(const juce::var& result) const
{
    if (state)
        state->fire(result);
}

bool NativeCompletion::isDone() const { return state == nullptr || state->done.load(); }
} // namespace speaker
