// Undo and redo of whole-project snapshots, the coalescing of rapid edits, and
// the replacement of the project by a new one. Message thread only.

#include "engine/AudioEngineImpl.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace speaker
{
namespace
{
// Keeps bounded undo and redo stacks of whole AppSettings snapshots. performUndoableChange takes a
// snapshot, runs the change, and pushes the snapshot unless the change merges into the previous
// step with the same label. stepHistory moves snapshots between the two stacks and applies them
// through applySettings. The new-project paths apply fresh settings, then clear history and the
// unsaved flag. The history clock can be replaced for timing the merge window.
constexpr size_t kMaxUndoSteps = 32;
constexpr double kCoalesceWindowMs = 750.0;
// Caps each side of a device-derived project at 4 terminals.
constexpr int kMaxDeviceTerminals = 4;

// Only parameter and move gestures can merge into the previous step.
bool isCoalescible(const juce::String& label)
{
    return label.startsWith("parameter:") || label.startsWith("move:");
}

// These merge whenever the label repeats, regardless of how long ago the previous edit was.
bool isContinuous(const juce::String& label)
{
    return label.startsWith("parameter:peaking:") || label.startsWith("parameter:filter:") || label.startsWith("parameter:control:");
}

} // namespace

double AudioEngine::Impl::historyNowMs() const
{
    return historyClock ? historyClock() : juce::Time::getMillisecondCounterHiRes();
}

// Set under historyLock because historyNowMs is read while that lock is held.
void AudioEngine::setHistoryClock(std::function<double()> nowMs)
{
    const juce::ScopedLock lock(impl->historyLock);
    impl->historyClock = std::move(nowMs);
}

// Example: two "move:" edits with the same label 500 ms apart form one step, while 1000 ms apart
// they form two. A failed change returns false and leaves history alone. Any successful change
// clears the redo stack.
bool AudioEngine::performUndoableChange(const juce::String& label, const std::function<bool()>& change)
{
    auto& d = *impl;
    const bool coalescible = isCoalescible(label);
    const bool continuous = isContinuous(label);

    // A gesture that will merge into the step already on the stack needs no
    // snapshot: dragging a control must not copy the project on every frame.
    bool mergesWithoutTime = false;
    if (coalescible && continuous)
    {
        const juce::ScopedLock lock(d.historyLock);
        mergesWithoutTime = label == d.lastUndoLabel && ! d.undoStack.empty();
    }

    // Left empty when the change is expected to merge, so nothing would be pushed for it.
    std::optional<AppSettings> before;
    if (! mergesWithoutTime)
    {
        const juce::ScopedLock lock(d.settingsLock);
        before = d.settings;
    }

    if (! change())
        return false;

    const juce::ScopedLock lock(d.historyLock);
    const double now = d.historyNowMs();
    // Recomputed after the change, because history may have changed while no lock was held. If a
    // merge was expected but no longer applies, before is empty and no step is pushed.
    const bool merge = coalescible && label == d.lastUndoLabel && ! d.undoStack.empty()
                       && (continuous || now - d.lastUndoTimeMs < kCoalesceWindowMs);
    if (! merge && before.has_value())
    {
        d.undoStack.push_back(std::move(*before));
        if (d.undoStack.size() > kMaxUndoSteps)
            d.undoStack.pop_front();
    }
    d.redoStack.clear();
    d.lastUndoLabel = label;
    // The time updates on every edit, so the window slides: edits arriving every 500 ms keep
    // merging into one step.
    d.lastUndoTimeMs = now;
    return true;
}

namespace
{
// Undo and redo are mirror images: `from` gives the target, `to` receives the
// state it replaces.
std::int64_t stepHistory(AudioEngine& engine, AudioEngine::Impl& d, bool isUndo, std::string& error)
{
    // Returns the settings revision on success and -1 on failure. An empty stack fails with an
    // empty error.
    if (d.running.load())
    {
        error = isUndo ? "Stop DSP before undoing a change." : "Stop DSP before redoing a change.";
        return -1;
    }
    AppSettings current;
    {
        const juce::ScopedLock lock(d.settingsLock);
        current = d.settings;
    }
    AppSettings target;
    {
        const juce::ScopedLock lock(d.historyLock);
        auto& from = isUndo ? d.undoStack : d.redoStack;
        if (from.empty())
        {
            error.clear();
            return -1;
        }
        target = std::move(from.back());
        from.pop_back();
    }
    // Undo never renames the project nor touches master mute.
    target.projectName = current.projectName;
    target.masterMute = current.masterMute;

    // On failure the target goes back onto the stack it came from, so no step is lost.
    if (! engine.applySettings(target, error))
    {
        const juce::ScopedLock lock(d.historyLock);
        (isUndo ? d.undoStack : d.redoStack).push_back(std::move(target));
        return -1;
    }
    {
        const juce::ScopedLock lock(d.historyLock);
        (isUndo ? d.redoStack : d.undoStack).push_back(std::move(current));
        d.lastUndoLabel.clear();
    }
    d.unsavedChanges.store(true);
    return d.settingsRevision.load();
}
} // namespace

std::int64_t AudioEngine::undo(std::string& error) { return stepHistory(*this, *impl, true, error); }
std::int64_t AudioEngine::redo(std::string& error) { return stepHistory(*this, *impl, false, error); }

bool AudioEngine::canUndo() const
{
    const juce::ScopedLock lock(impl->historyLock);
    return ! impl->undoStack.empty();
}

juce::String AudioEngine::getLastUndoLabel() const
{
    const juce::ScopedLock lock(impl->historyLock);
    return impl->lastUndoLabel;
}

bool AudioEngine::canRedo() const
{
    const juce::ScopedLock lock(impl->historyLock);
    return ! impl->redoStack.empty();
}

void AudioEngine::clearHistory()
{
    const juce::ScopedLock lock(impl->historyLock);
    impl->undoStack.clear();
    impl->redoStack.clear();
    impl->lastUndoLabel.clear();
}

// Bumps the revision but records no undo step and leaves the unsaved flag alone.
void AudioEngine::setProjectName(const std::string& name)
{
    const juce::ScopedLock lock(impl->settingsLock);
    impl->settings.projectName = name.empty() ? "Untitled" : name;
    impl->settingsRevision.fetch_add(1);
}

// When the device rate is supported, every active input's FIR design rate is set to it first.
// History and the unsaved flag are reset only after the settings apply.
bool AudioEngine::replaceWithNewProject(AppSettings settings, std::string& error)
{
    auto& d = *impl;
    const int r = static_cast<int>(std::lround(d.sampleRate.load()));
    if (isSupportedDeviceRate(r))
    {
        for (int i = 0; i < std::clamp(settings.inputCount, 0, kMaxInputs); ++i)
            settings.inputs[static_cast<size_t>(i)].fir.sampleRateHz = r;
    }
    if (! applySettings(std::move(settings), error))
        return false;
    clearHistory();
    d.unsavedChanges.store(false);
    return true;
}

bool AudioEngine::resetProject(const std::string& configuration, const std::vector<int>& waysPerChannel, std::string& error)
{
    if (impl->running.load())
    {
        error = "Stop DSP before creating a new project.";
        return false;
    }
    if (! isValidSpeakerLayout(configuration, waysPerChannel, error))
        return false;
    return replaceWithNewProject(makeDefaultSettings(configuration, waysPerChannel), error);
}

bool AudioEngine::loadStartProject(std::string& error)
{
    // A default-constructed project counts inputs and outputs without any
    // terminals on its canvas, and drives every output on physical channel 1.
    return replaceWithNewProject(makeDefaultSettings("stereo", {}), error);
}

// Builds a project with one terminal per device channel, up to 4 per side. With computer audio
// input, exactly 2 inputs are used. Terminals stack 116 units apart from y = 76, so the third sits
// at 308. Inputs are placed at x = 72 and outputs at x = 760.
bool AudioEngine::resetProjectForCurrentDevice(std::string& error)
{
    auto& d = *impl;
    if (d.running.load())
    {
        error = "Stop DSP before creating a new project.";
        return false;
    }
    int inputs = 0;
    int outputs = 0;
    if (auto* device = manager->getCurrentAudioDevice())
    {
        inputs = d.computerAudioInput.load() ? 2 : device->getInputChannelNames().size();
        outputs = device->getOutputChannelNames().size();
    }
    else if (d.computerAudioInput.load())
    {
        inputs = 2;
    }
    inputs = std::clamp(inputs, 0, kMaxDeviceTerminals);
    outputs = std::clamp(outputs, 0, kMaxDeviceTerminals);

    auto project = makeDefaultSettings("empty", {});
    project.inputCount = inputs;
    project.outputCount = outputs;
    project.waysPerChannel.fill(0);
    for (int i = 0; i < inputs; ++i)
    {
        project.inputs[static_cast<size_t>(i)].physicalChannel = i + 1;
        project.nodes.push_back(makeChannelNode(CanvasNodeKind::input, i, 72.0, 76.0 + 116.0 * i));
    }
    for (int i = 0; i < outputs; ++i)
    {
        auto& output = project.outputs[static_cast<size_t>(i)];
        output.physicalChannel = i + 1;
        // -1 leaves each output without an assigned input.
        output.inputIndex = -1;
        project.nodes.push_back(makeChannelNode(CanvasNodeKind::output, i, 760.0, 76.0 + 116.0 * i));
    }
    return replaceWithNewProject(std::move(project), error);
}
} // namespace speaker
