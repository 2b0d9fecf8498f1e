// Engine ownership, Run/Stop, master mute, device callbacks, the safety stop,
// the audio setup and FIR loading.

#include "engine/AudioEngineImpl.h"
#include "engine/TestAudioDevice.h"

#include "model/CanvasValidation.h"
#include "model/Json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace speaker
{
namespace
{
// Shown as the input device name in the setup JSON while the capture supplies the inputs, and
// accepted back from the page as that choice in setAudioSetup.
constexpr const char* kComputerAudioName = "Computer Audio";
// Carries the Computer Audio choice inside the device manager's saved XML. openAudioDevice strips
// it before the manager sees the state, and createAudioDeviceState writes it back.
constexpr const char* kComputerAudioAttribute = "computerAudioInput";
constexpr const char* kFirRateMismatch = "The FIR design sample rate does not match the audio device sample rate.";
constexpr const char* kStopBeforeFirFile = "Stop DSP before loading an FIR file.";
constexpr const char* kFirModuleGone = "The FIR module no longer exists.";


// Both ends of the range count as supported, so kMinDeviceBuffer and kMaxDeviceBuffer themselves
// pass.
bool isSupportedBuffer(int size)
{
    return size >= kMinDeviceBuffer && size <= kMaxDeviceBuffer;
}

// Rounds to whole hertz for messages, so 44100.0 prints as 44100 and 47999.6 as 48000, with no
// decimal part.
juce::String formatRate(double rate)
{
    return juce::String(static_cast<juce::int64>(std::llround(rate)));
}

// The device layer's own words ("no channels") say what broke but neither
// where nor what to do; they stay inside the sentence for whoever helps.
juce::String deviceRaw(const juce::String& raw)
{
    // Whitespace and trailing full stops go, so the text can sit inside parentheses followed by
    // our own full stop: " no channels. " becomes "no channels".
    return raw.trim().trimCharactersAtEnd(".");
}

// Shared by openAudioDevice and setAudioSetup. It adds where the failure happened and what to do
// next to the device layer's own words.
juce::String deviceOpenFailure(const juce::String& raw)
{
    return "The audio device could not be opened (" + deviceRaw(raw) + "). Choose a device in Audio Setup.";
}

// The capture at the open device's rate and block size, unless the engine
// would play into the sound server it captures from.
bool startCapture(ComputerAudioCapture& capture, juce::AudioDeviceManager& manager, std::string& error)
{
    // Without an open device there is no rate or block size to capture at, so the capture is not
    // started.
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        error = "Computer Audio could not start because no audio device is open.";
        return false;
    }
    // The output name is checked before anything starts, so a setup that would capture its own
    // output never starts the capture.
    const auto output = manager.getAudioDeviceSetup().outputDeviceName;
    if (ComputerAudioCapture::outputFeedsBack(output.toStdString()))
    {
        error = ("Computer Audio cannot run while the output device is the sound server itself (" + output
                 + "): Corvana would capture its own sound again. Choose a JACK or sound card output in Audio Setup.")
                    .toStdString();
        return false;
    }
    // The capture follows the rate and buffer the device actually runs at, which can differ from
    // the ones the setup asked for.
    if (capture.start(device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(), error))
        return true;
    // capture.start can fail without saying why; a fixed text keeps callers from showing an empty
    // error.
    if (error.empty())
        error = "Computer Audio could not start.";
    return false;
}

std::string deviceReportedFailure(const juce::String& raw)
{
    // An empty device text, or one made only of whitespace and full stops, gets a fixed message
    // instead of empty parentheses.
    if (deviceRaw(raw).isEmpty())
        return "The audio device reported an unknown error. Check the device, then choose it in Audio Setup.";
    return ("The audio device reported an error (" + deviceRaw(raw) + "). Check the device, then choose it in Audio Setup.").toStdString();
}
} // namespace

AudioEngine::Impl::Impl(AudioEngine& owner) : engine(owner)
{
    // The scratch starts at the minimum length. audioDeviceAboutToStart resizes it to the device
    // block size when that is larger.
    scratchLength = kMinScratchLength;
    // Reserving kNodeSlots up front means adding up to that many slots never reallocates the
    // vector.
    slots.reserve(static_cast<size_t>(kNodeSlots));
    // One flat block holding kNodeSlots buffers of scratchLength samples each;
    // make_unique_for_overwrite leaves the samples uninitialised.
    nodeBuffers = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(kNodeSlots * scratchLength));
    // Two capture channels of scratchLength samples each, zeroed.
    captureBuffers.assign(static_cast<size_t>(2 * scratchLength), 0.0f);
    std::string ignored;
    // Builds FIR processors for the default settings; the constructor has no caller to report an
    // error to, so it is dropped.
    prepareFirFilters(settings, ignored);
}

void AudioEngine::Impl::setStatus(const std::string& word, const std::string& detail)
{
    // Word, detail and revision change together under the lock, so getProcessingStatus never
    // returns a word from one update with the detail of another.
    const std::lock_guard<std::mutex> guard(statusLock);
    status.status = word;
    status.detail = detail;
    ++status.revision;
}

AudioEngine::AudioEngine() : impl(std::make_unique<Impl>(*this)), manager(std::make_unique<juce::AudioDeviceManager>())
{
    // Impl keeps a raw pointer to the manager this object owns. The callback is registered once
    // here and removed in the destructor.
    impl->deviceManager = manager.get();
    manager->addAudioCallback(this);
}

AudioEngine::~AudioEngine()
{
    // Set first, so the stop and close below are taken as shutdown by the device callbacks rather
    // than as a safety stop.
    impl->shuttingDown.store(true);
    std::string ignored;
    // DSP is stopped while the callback is still registered, so the stop path's fade can still run
    // through it.
    setRunning(false, ignored);
    manager->removeAudioCallback(this);
    impl->capture.stop();
    manager->closeAudioDevice();
    // The manager goes before impl, since impl still holds a raw pointer to it until then.
    manager.reset();
    impl.reset();
}

juce::AudioDeviceManager& AudioEngine::getDeviceManager() noexcept
{
    return *manager;
}

// ---------------------------------------------------------------------------
// Device state

juce::String AudioEngine::openAudioDevice(const juce::XmlElement* savedState)
{
    bool computerAudio = false;
    // Computer Audio is restored when the flag is set, or when the saved input name is the
    // capture's aggregate device.
    if (savedState != nullptr)
        computerAudio = savedState->getBoolAttribute(kComputerAudioAttribute)
                        || ComputerAudioCapture::isAggregateDeviceName(savedState->getStringAttribute("audioInputDeviceName").toStdString());

    // Opens from a copy of the saved state. With the capture, 0 physical inputs are requested;
    // without it, up to kMaxInputs.
    const auto open = [&](bool withCapture) {
        std::unique_ptr<juce::XmlElement> state;
        if (savedState != nullptr)
        {
            // A copy, so the caller's element keeps its attribute and the manager never sees the
            // engine's own flag.
            state = std::make_unique<juce::XmlElement>(*savedState);
            state->removeAttribute(kComputerAudioAttribute);
            // The capture replaces the physical input: with no channel list the
            // manager opens the 0 inputs asked for below. Without it the
            // output device's own inputs stand in.
            if (computerAudio)
            {
                // With the capture the input name is emptied. Without it the input takes the
                // output's name, so output "Interface A" also supplies the inputs.
                state->setAttribute("audioInputDeviceName", withCapture ? juce::String() : state->getStringAttribute("audioOutputDeviceName"));
                state->removeAttribute("audioDeviceInChans");
            }
        }
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        // The preferred setup handed to initialise: the default rate with a 256-sample buffer.
        preferred.sampleRate = kDefaultSampleRateHz;
        preferred.bufferSize = 256;

        // Opening and re-enabling channels restarts the device; that is no safety stop.
        impl->shuttingDown.store(true);
        // The true flag lets the manager fall back to a default device when the saved one cannot
        // be opened.
        auto error = manager->initialise(withCapture ? 0 : kMaxInputs, kMaxOutputs, state.get(), true, {}, &preferred);
        if (error.isEmpty())
            error = enableAllAvailableAudioChannels(*manager, ! withCapture);
        if (error.isNotEmpty())
            error = deviceOpenFailure(error);
        // Cleared on every path through the lambda, failure included, so later device stops count
        // as safety stops again.
        impl->shuttingDown.store(false);
        return error;
    };

    // A stored Computer Audio input that cannot start is not restored: the
    // user hears about it once and gets the device's own inputs.
    std::string captureError;
    // isAvailable writes its reason into captureError. withCapture then starts false, and that
    // reason is reported below.
    bool withCapture = computerAudio && ComputerAudioCapture::isAvailable(&captureError);
    auto error = open(withCapture);
    // If the device opened but the capture cannot start, the capture is stopped and the device is
    // opened again with its own inputs; that second open's error replaces the first.
    if (withCapture && error.isEmpty() && ! startCapture(impl->capture, *manager, captureError))
    {
        impl->capture.stop();
        withCapture = false;
        error = open(false);
    }
    // The flag is set only when the capture was chosen, started and the device opened without
    // error.
    impl->computerAudioInput.store(withCapture && error.isEmpty());
    if (computerAudio && ! withCapture)
    {
        // Nothing may sound from a source the user did not choose; the user's
        // unmute clears this, the project's setting stays as it was.
        impl->safetyMute.store(true);
        impl->masterMute.store(true);
        // The message is captureError followed by either the fallback note or the device's own
        // open error, so both causes reach the user in one string.
        error = juce::String(captureError) + (error.isEmpty() ? juce::String(" The audio device's own inputs are used instead.") : " " + error);
    }
    return error;
}

std::unique_ptr<juce::XmlElement> AudioEngine::createAudioDeviceState() const
{
    // createStateXml may return null. A bare DEVICESETUP element then still carries the Computer
    // Audio flag.
    auto state = manager->createStateXml();
    if (state == nullptr)
        state = std::make_unique<juce::XmlElement>("DEVICESETUP");
    state->setAttribute(kComputerAudioAttribute, impl->computerAudioInput.load());
    return state;
}

// ---------------------------------------------------------------------------
// Project

AppSettings AudioEngine::getSettings() const
{
    // Returns a copy taken under settingsLock, so the caller can read it while edits continue.
    const juce::ScopedLock lock(impl->settingsLock);
    return impl->settings;
}

std::pair<int, int> AudioEngine::getChannelCounts() const
{
    const juce::ScopedLock lock(impl->settingsLock);
    // Both counts are read under one lock, so they always come from the same project.
    return { impl->settings.inputCount, impl->settings.outputCount };
}

std::int64_t AudioEngine::getSettingsRevision() const noexcept { return impl->settingsRevision.load(); }
std::int64_t AudioEngine::getAnalysisRevision() const noexcept { return impl->analysisRevision.load(); }
bool AudioEngine::hasUnsavedChanges() const noexcept { return impl->unsavedChanges.load(); }
void AudioEngine::clearUnsavedChanges() noexcept { impl->unsavedChanges.store(false); }
void AudioEngine::setUnsavedChanges(bool unsaved) noexcept { impl->unsavedChanges.store(unsaved); }

bool AudioEngine::applySettings(AppSettings newSettings, std::string& error)
{
    auto& d = *impl;
    // FIR data is swapped only while stopped.
    if (d.running.load())
    {
        error = "Stop DSP before loading FIR data.";
        return false;
    }
    const double rate = d.sampleRate.load();
    // After a device stop the rate reads 0 and this check is skipped; setRunning checks FIR rates
    // again before DSP starts.
    if (rate > 0.0)
    {
        const int r = static_cast<int>(std::lround(rate));
        bool mismatch = false;
        // At 48000 Hz a placeholder FIR becomes 48000 Hz with the single tap 1.0, which passes the
        // signal unchanged. A loaded file at 44100 Hz sets mismatch, and nothing is applied.
        forEachProjectFir(newSettings, [&](FirSettings& fir) {
            if (fir.fileName == kNoFirFileLoaded)
            {
                fir.sampleRateHz = r;
                fir.coefficients = { 1.0f };
            }
            else if (fir.sampleRateHz != r)
                mismatch = true;
        });
        if (mismatch)
        {
            error = kFirRateMismatch;
            return false;
        }
    }
    d.waitForCallbacks();

    // The processors keep their coefficients when loading fails, so a failure
    // leaves the old project in force on both sides.
    if (! d.prepareFirFilters(newSettings, error))
    {
        const juce::ScopedLock lock(d.settingsLock);
        std::string ignored;
        d.prepareFirFilters(d.settings, ignored);
        return false;
    }
    // The settings are replaced and published under one lock, so no reader sees the new project
    // before it is published.
    const juce::ScopedLock lock(d.settingsLock);
    d.settings = std::move(newSettings);
    d.publishSettings();
    return true;
}

bool AudioEngine::applyCanvasEdit(const std::function<bool(AppSettings&, std::string&)>& edit, std::string& error)
{
    auto& d = *impl;
    // The edit works on a copy under settingsLock. A false return leaves the project untouched;
    // only commitCanvasCopy, called with both its flags set, makes the copy current.
    const juce::ScopedLock lock(d.settingsLock);
    auto copy = d.settings;
    if (! edit(copy, error))
        return false;
    return d.commitCanvasCopy(copy, true, true, error);
}

void AudioEngine::applyParameterEdit(const std::function<void(AppSettings&)>& edit)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    // The full copy from before the edit is what sameCanvasStructure compares against to choose
    // the publish path.
    const auto before = d.settings;
    edit(d.settings);
    // Structure changes only inside a graph mutation, as publishing may prepare
    // processors the callback is about to run; values go straight to the mirror.
    if (sameCanvasStructure(before, d.settings))
        d.publishValues(before);
    else
    {
        const CanvasGraphMutation mutation(d);
        d.publishSettings();
    }
    // Marked unsaved after every edit, including one that changed nothing.
    d.unsavedChanges.store(true);
}

// ---------------------------------------------------------------------------
// FIR loading

bool AudioEngine::loadFirIntoBlock(const std::string& nodeId, const ParsedFirFile& file, std::string& error)
{
    // Runs inside performUndoableChange under the name "loadFir"; loadFirIntoBlockNow does the
    // work.
    return performUndoableChange("loadFir", [&] { return impl->loadFirIntoBlockNow(nodeId, file, error); });
}

bool AudioEngine::loadFirIntoChain(bool isInput, int channel, const std::string& moduleId, const ParsedFirFile& file,
                                   std::string& error)
{
    return performUndoableChange("loadFir", [&] { return impl->loadFirIntoChainNow(isInput, channel, moduleId, file, error); });
}

bool AudioEngine::Impl::loadFirIntoBlockNow(const std::string& nodeId, const ParsedFirFile& file, std::string& error)
{
    auto& d = *this;
    if (d.running.load())
    {
        error = kStopBeforeFirFile;
        return false;
    }
    d.waitForCallbacks();
    const juce::ScopedLock lock(d.settingsLock);
    auto& projectNodes = d.settings.nodes;
    // A node's position in the node list is also its slot index. A node at kNodeSlots or beyond
    // has no slot and counts as gone, just as a non-FIR node does.
    const auto found = std::find_if(projectNodes.begin(), projectNodes.end(), [&](const auto& n) { return n.id == nodeId; });
    const auto index = static_cast<int>(found - projectNodes.begin());
    if (found == projectNodes.end() || index >= kNodeSlots || found->kind != static_cast<int>(CanvasNodeKind::processor)
        || found->processor.kind != static_cast<int>(ProcessingModuleKind::firFilter))
    {
        error = kFirModuleGone;
        return false;
    }
    if (found->locked)
    {
        error = "Unlock this Block before loading an FIR file.";
        return false;
    }
    // This check also runs with no device open. The rate then reads 0, and only a file rate of 0
    // would match it.
    if (file.sampleRateHz != static_cast<int>(std::lround(d.sampleRate.load())))
    {
        error = kFirRateMismatch;
        return false;
    }
    try
    {
        // The processor changes first. If it throws invalid_argument, the project is left as it
        // was, so the settings and the running filter stay in step.
        d.ensureSlot(index).fir.setCoefficients(file.coefficients);
    }
    catch (const std::invalid_argument& e)
    {
        error = e.what();
        return false;
    }
    auto& fir = found->processor.fir;
    fir.fileName = file.fileName;
    fir.sampleRateHz = file.sampleRateHz;
    fir.coefficients = file.coefficients;
    // Both counters move, the ones getAnalysisRevision and getSettingsRevision report, and the
    // project is marked unsaved.
    d.analysisRevision.fetch_add(1);
    d.settingsRevision.fetch_add(1);
    d.unsavedChanges.store(true);
    return true;
}

bool AudioEngine::Impl::loadFirIntoChainNow(bool isInput, int channel, const std::string& moduleId, const ParsedFirFile& file,
                                            std::string& error)
{
    auto& d = *this;
    // An out-of-range channel fails with an empty error, unlike every other failure here.
    if (channel < 0 || channel >= (isInput ? kMaxInputs : kMaxOutputs))
    {
        error.clear();
        return false;
    }
    if (d.running.load())
    {
        error = kStopBeforeFirFile;
        return false;
    }
    const double rate = d.sampleRate.load();
    // The rate check is skipped when no device rate is known (0).
    if (rate > 0.0 && static_cast<int>(std::lround(rate)) != file.sampleRateHz)
    {
        error = kFirRateMismatch;
        return false;
    }
    d.waitForCallbacks();
    const juce::ScopedLock lock(d.settingsLock);

    FirSettings* target = nullptr;
    FirFilter* processor = nullptr;
    auto& modules = isInput ? d.settings.inputs[static_cast<size_t>(channel)].insertedModules
                            : d.settings.outputs[static_cast<size_t>(channel)].insertedModules;
    // An input's own FIR sits outside its inserted chain and is addressed by the id "fir". For an
    // output, "fir" is looked up like any other module id.
    if (isInput && moduleId == "fir")
    {
        target = &d.settings.inputs[static_cast<size_t>(channel)].fir;
        processor = &d.inputOwnFirs[static_cast<size_t>(channel)];
    }
    else
    {
        // Only the first kMaxInsertedModules modules have processors. The pool holds that many per
        // channel, so channel 2, module 1 uses index 2 * kMaxInsertedModules + 1.
        for (size_t m = 0; m < modules.size() && m < static_cast<size_t>(kMaxInsertedModules); ++m)
        {
            if (modules[m].id == moduleId && modules[m].kind == static_cast<int>(ProcessingModuleKind::firFilter))
            {
                target = &modules[m].fir;
                auto& pool = isInput ? d.inputChainFirs : d.outputChainFirs;
                processor = &pool[static_cast<size_t>(channel * kMaxInsertedModules) + m];
                break;
            }
        }
    }
    if (target == nullptr)
    {
        error = kFirModuleGone;
        return false;
    }
    try
    {
        processor->setCoefficients(file.coefficients);
    }
    catch (const std::invalid_argument& e)
    {
        error = e.what();
        return false;
    }
    target->fileName = file.fileName;
    target->sampleRateHz = file.sampleRateHz;
    target->coefficients = file.coefficients;
    d.analysisRevision.fetch_add(1);
    d.settingsRevision.fetch_add(1);
    d.unsavedChanges.store(true);
    return true;
}

// ---------------------------------------------------------------------------
// Run / Stop, master mute, safety stop

bool AudioEngine::setRunning(bool run, std::string& error)
{
    auto& d = *impl;
    if (! run)
    {
        // The fade runs only when DSP is running on a prepared device; waitForFade returns once
        // running reads false.
        if (d.running.load() && d.prepared.load())
        {
            d.stopping.store(true);
            d.waitForFade([&d] { return ! d.running.load(); });
        }
        // Also cleared here for the path that skipped the fade.
        d.running.store(false);
        d.waitForCallbacks();
        d.stopping.store(false);
        // The run ramp and every output fade start from silence at the next Run; the load figures
        // go back to zero.
        d.runRamp = 0.0f;
        d.outputFades.fill(0.0f);
        d.dspLoadPercent.store(0.0);
        d.callbackTimeMs.store(0.0);
        d.deadlineMisses.store(0);
        d.smoothedLoad.store(0.0);
        return true;
    }

    // Starting again would reset filter states and ramps under the live callback.
    if (d.running.load())
        return true;
    // Without a prepared device, the device's own error is shown when one is recorded, otherwise
    // the supported formats.
    if (! d.prepared.load())
    {
        const std::lock_guard<std::mutex> guard(d.statusLock);
        error = d.lastDeviceError.empty() ? "Select a 44.1, 48, or 96 kHz device with a 32\xe2\x80\x93" "1024 sample buffer."
                                          : d.lastDeviceError;
        return false;
    }
    const auto project = getSettings();
    if (project.nodes.empty())
    {
        error = "Add an Input, Output, or DSP Block before starting DSP.";
        return false;
    }
    // The canvas graph must validate before any chain or rate check runs.
    if (! validateCanvasGraph(project, error))
        return false;
    // Every input and output chain up to kMaxInputs and kMaxOutputs is checked, so one leftover
    // empty slot anywhere blocks Run.
    for (const bool inputs : { true, false })
    {
        const int count = inputs ? kMaxInputs : kMaxOutputs;
        for (int i = 0; i < count; ++i)
        {
            const auto& modules = inputs ? project.inputs[static_cast<size_t>(i)].insertedModules
                                         : project.outputs[static_cast<size_t>(i)].insertedModules;
            const bool hasEmpty = std::any_of(modules.begin(), modules.end(), [](const auto& m) {
                return m.kind == static_cast<int>(ProcessingModuleKind::empty);
            });
            if (hasEmpty)
            {
                error = std::string("Cannot start DSP because ") + (inputs ? "IN" : "OUT") + std::to_string(i + 1)
                        + " contains an empty Choose Module slot. Choose a module type or delete the empty module.";
                return false;
            }
        }
    }
    auto* device = manager->getCurrentAudioDevice();
    if (device == nullptr)
    {
        error = "No audio device is available.";
        return false;
    }
    const double deviceRate = device->getCurrentSampleRate();
    // A device rate outside the supported set is compared as 48000.
    const int r = isSupportedDeviceRate(deviceRate) ? static_cast<int>(std::lround(deviceRate)) : 48000;
    bool mismatch = false;
    // Placeholders are checked too; audioDeviceAboutToStart has already set them to the device
    // rate, so only loaded files can differ.
    forEachProjectFir(project, [&](const FirSettings& fir) { mismatch = mismatch || fir.sampleRateHz != r; });
    if (mismatch)
    {
        error = kFirRateMismatch;
        return false;
    }
    if (d.computerAudioInput.load())
    {
        // A capture marked for restart by an earlier failure is stopped after waitForCallbacks,
        // then started fresh. A new failure marks it again, so the next Run retries the stop and
        // start.
        if (d.captureNeedsRestart.exchange(false))
        {
            d.waitForCallbacks();
            d.capture.stop();
        }
        std::string captureError;
        if (! startCapture(d.capture, *manager, captureError))
        {
            d.captureNeedsRestart.store(true);
            error = captureError;
            return false;
        }
    }

    // Filter history and all counters are reset before running is set last, so the first running
    // block starts from cleared state.
    d.waitForCallbacks();
    d.resetProcessingHistory();
    d.safetyStopReason.store(0);
    d.captureStallSamples = 0;
    d.consecutiveLateBlocks = 0;
    d.lateBlockShare = 0.0;
    d.lastCaptureCounter = d.capture.callbackCounter();
    // A nonzero counter means the capture has already delivered a callback.
    d.captureSeen = d.lastCaptureCounter != 0;
    d.dspLoadPercent.store(0.0);
    d.callbackTimeMs.store(0.0);
    d.deadlineMisses.store(0);
    d.smoothedLoad.store(0.0);
    d.stopping.store(false);
    d.running.store(true);
    return true;
}

bool AudioEngine::isRunning() const noexcept { return impl->running.load(); }

void AudioEngine::setMasterMute(bool mute)
{
    auto& d = *impl;
    // Only an unmute clears the safety mute; muting leaves it as it is.
    if (! mute)
        d.safetyMute.store(false);
    d.masterMute.store(mute);
    // The project's copy of the mute follows, so a save keeps it.
    const juce::ScopedLock lock(d.settingsLock);
    d.settings.masterMute = mute;
    d.settingsRevision.fetch_add(1);
    d.unsavedChanges.store(true);
}

// Reads as muted if either the user's mute or the safety mute is on.
bool AudioEngine::isMasterMuted() const noexcept { return impl->masterMute.load() || impl->safetyMute.load(); }
double AudioEngine::getMasterVolumeDb() const noexcept { return impl->masterVolumeDb.load(); }

int AudioEngine::getPendingSafetyStop() const noexcept { return impl->safetyStopReason.load(); }

int AudioEngine::takeSafetyStop()
{
    auto& d = *impl;
    // The exchange consumes the code, so each safety stop is taken once.
    const int code = d.safetyStopReason.exchange(0);
    if (code == 0)
        return 0;
    const juce::ScopedLock lock(d.settingsLock);
    // The project is set to muted only if it was not already, so a repeat does not mark it unsaved
    // again.
    if (! d.settings.masterMute)
    {
        d.settings.masterMute = true;
        d.settingsRevision.fetch_add(1);
        d.unsavedChanges.store(true);
    }
    return code;
}

std::string AudioEngine::safetyStopMessage(int code)
{
    // An unknown code, and 0, give an empty message.
    switch (code)
    {
        case safetyStopDeviceStopped:
            return "Safety stop: The audio device was disconnected or stopped. Master Mute is on. Check the device, then press Run manually.";
        case safetyStopDeviceError:
            return "Safety stop: The audio device reported an error. Master Mute is on. Check the device, then press Run manually.";
        case safetyStopSampleRateChanged:
            return "Safety stop: The audio device sample rate changed. Master Mute is on. Check the FIR sample rates, then press Run manually.";
        case safetyStopUnsupportedFormat:
            return "Safety stop: The audio device returned an unsupported audio format. Master Mute is on. Check Audio Setup, then press Run manually.";
        case safetyStopCaptureStalled:
            return "Safety stop: Computer Audio capture stopped responding. Master Mute is on. Press Run to restart the capture stream manually.";
        case safetyStopDeadlineMissed:
            return "Safety stop: DSP processing exceeded the audio buffer deadline. Master Mute is on. Increase the buffer size, then press Run manually.";
        case safetyStopNonFiniteOutput:
            return "Safety stop: DSP output contained NaN or infinity. Master Mute is on. Check the filter and gain settings, then press Run manually.";
        case safetyStopSustainedDc:
            return "Safety stop: A sustained DC offset was detected at a DSP output. Master Mute is on. Check the signal source and filters, then press Run manually.";
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------
// Device callbacks

void AudioEngine::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    auto& d = *impl;
    const double fs = device->getCurrentSampleRate();
    const int n = device->getCurrentBufferSizeSamples();
    d.sampleRate.store(fs);
    // Only a test device without a hardware deadline sets this; any other device clears it.
    const auto* testDevice = dynamic_cast<const TestAudioDevice*>(device);
    d.noHardwareDeadline.store(testDevice != nullptr && ! testDevice->hasHardwareDeadline());

    // The first start (previous 0) is never a rate move. 48000 to 44100 is one; a drift of 0.5 Hz
    // or less is not.
    const double previous = d.lastSampleRate.exchange(fs);
    const bool rateMoved = previous > 0.0 && std::abs(previous - fs) > 0.5;
    // The same device starting again at the same rate while DSP was stopped
    // (JACK restarts its client whenever its ports are reconnected) took
    // nothing away: its stop is no safety stop.
    const int idleStop = d.idleDeviceStop.exchange(0);
    if (idleStop != 0 && ! rateMoved && ! d.shuttingDown.load())
    {
        int expected = safetyStopDeviceStopped;
        if (d.safetyStopReason.compare_exchange_strong(expected, 0) && idleStop == 1)
        {
            d.safetyMute.store(false);
            d.masterMute.store(false);
        }
    }
    // During shutdown DSP just stops and mutes. Otherwise a pending device-stop reason is replaced
    // with the rate change, the more specific cause.
    if (rateMoved)
    {
        if (d.shuttingDown.load())
        {
            d.running.store(false);
            d.masterMute.store(true);
        }
        else
        {
            d.tripSafetyStop(safetyStopSampleRateChanged);
            int expected = safetyStopDeviceStopped;
            d.safetyStopReason.compare_exchange_strong(expected, safetyStopSampleRateChanged);
        }
    }

    d.bufferSize.store(n);
    const bool supported = isSupportedDeviceRate(fs) && isSupportedBuffer(n);
    {
        const std::lock_guard<std::mutex> guard(d.statusLock);
        d.deviceName = device->getName().toStdString();
        // Recorded for setRunning, which shows it when Run is pressed on an unsupported format.
        d.lastDeviceError = supported ? std::string() : "Only 44.1, 48, or 96 kHz and 32\xe2\x80\x93" "1024 sample buffers are supported.";
    }

    // Never below kMinScratchLength and rebuilt only when the length changes: a 512-sample block
    // with a smaller minimum gives 512. Only the buffers of existing slots are zeroed.
    const int capacity = std::max(n, kMinScratchLength);
    if (capacity != d.scratchLength)
    {
        d.scratchLength = capacity;
        d.nodeBuffers = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(kNodeSlots * capacity));
        std::fill_n(d.nodeBuffers.get(), d.slots.size() * static_cast<size_t>(capacity), 0.0f);
        d.captureBuffers.assign(static_cast<size_t>(2 * capacity), 0.0f);
    }

    // The reset below clears them; only a new rate needs new windows.
    const bool newMeterRate = d.meterRate != fs;
    d.meterRate = fs;
    for (auto* meters : { &d.inputMeters, &d.outputMeters })
        for (auto& m : *meters)
        {
            if (newMeterRate)
                m.meter.prepare(fs);
            m.isReset = false;
            d.resetMeter(m);
        }
    // Output guards are prepared and reset at every start, whether or not the rate changed.
    for (auto& guard : d.outputGuards)
    {
        guard.prepare(fs);
        guard.reset();
    }

    // An unsupported format still starts the device but reports "Error"; prepared stays false, so
    // Run is refused.
    d.setStatus(supported ? "Active" : "Error",
                ("Started " + device->getName() + " at " + formatRate(fs) + " Hz / " + juce::String(n) + " samples.").toStdString());

    d.prepareProcessors(fs);

    const juce::ScopedLock lock(d.settingsLock);
    bool placeholderChanged = false;
    const int r = static_cast<int>(std::lround(fs));
    // Placeholders follow the device rate. A change counts only when the rate or the single 1.0
    // tap actually differed.
    forEachProjectFir(d.settings, [&](FirSettings& fir) {
        if (fir.fileName != kNoFirFileLoaded)
            return;
        if (fir.sampleRateHz != r || fir.coefficients != std::vector<float> { 1.0f })
            placeholderChanged = true;
        fir.sampleRateHz = r;
        fir.coefficients = { 1.0f };
    });
    std::string ignored;
    d.prepareFirFilters(d.settings, ignored);
    d.publishSettings();
    // The settings revision moves only when a placeholder or the rate changed.
    if (placeholderChanged || rateMoved)
        d.settingsRevision.fetch_add(1);
    // Set last, after processors, filters and settings are ready, so setRunning never sees a
    // half-prepared device.
    d.prepared.store(supported);
}

void AudioEngine::audioDeviceStopped()
{
    auto& d = *impl;
    if (d.shuttingDown.load())
        d.running.store(false);
    else
    {
        // Idle means DSP was stopped with no safety stop pending; audioDeviceAboutToStart uses
        // this to undo a stop that took nothing away.
        const bool idle = ! d.running.load() && d.safetyStopReason.load() == 0;
        const bool wasMuted = d.masterMute.load() || d.safetyMute.load();
        // Tripped even when idle; a restart at the same rate undoes it through idleDeviceStop.
        d.tripSafetyStop(safetyStopDeviceStopped);
        if (idle)
            d.idleDeviceStop.store(wasMuted ? 2 : 1);
    }
    // A rate of 0 tells the other paths no device is running; prepared goes false until the next
    // start.
    d.sampleRate.store(0.0);
    d.bufferSize.store(0);
    d.dspLoadPercent.store(0.0);
    d.callbackTimeMs.store(0.0);
    d.deadlineMisses.store(0);
    d.smoothedLoad.store(0.0);
    d.prepared.store(false);
    d.setStatus("Stopped", "The audio device stopped or was disconnected.");
}

void AudioEngine::audioDeviceError(const juce::String& errorMessage)
{
    auto& d = *impl;
    {
        const std::lock_guard<std::mutex> guard(d.statusLock);
        // Kept for setRunning, which shows it while the device is unprepared.
        d.lastDeviceError = deviceReportedFailure(errorMessage);
    }
    if (d.shuttingDown.load())
        d.running.store(false);
    else
        d.tripSafetyStop(safetyStopDeviceError);
    // The status shows the raw device text, or a fixed one when it is empty.
    d.setStatus("Error", errorMessage.isEmpty() ? std::string("The audio device reported an unknown error.") : errorMessage.toStdString());
}

// ---------------------------------------------------------------------------
// Audio setup

namespace
{
// The open device answers for the input and output devices of the current
// setup: JUCE names an open device after its output alone, and probing a
// device in use can report no channels.
int countChannels(juce::AudioIODeviceType& type, const juce::String& name, bool input, juce::AudioIODevice* open,
                  const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    const auto& current = input ? setup.inputDeviceName : setup.outputDeviceName;
    // The open device answers only when its type matches and the setup names this exact device on
    // that side.
    if (open != nullptr && open->getTypeName() == type.getTypeName() && current.isNotEmpty() && current == name)
        return input ? open->getInputChannelNames().size() : open->getOutputChannelNames().size();
    // A probe device takes the name on the side being counted and an empty name on the other; null
    // counts as 0 channels.
    std::unique_ptr<juce::AudioIODevice> device(input ? type.createDevice({}, name) : type.createDevice(name, {}));
    if (device == nullptr)
        return 0;
    return input ? device->getInputChannelNames().size() : device->getOutputChannelNames().size();
}
} // namespace

bool AudioEngine::isComputerAudioInput() const noexcept { return impl->computerAudioInput.load(); }

juce::var AudioEngine::audioSetupJson()
{
    const auto setup = manager->getAudioDeviceSetup();
    auto* result = new juce::DynamicObject();
    result->setProperty("currentType", manager->getCurrentAudioDeviceType());
    // With the capture active the input shows as Computer Audio, not the device layer's empty
    // input name.
    result->setProperty("inputDeviceName", impl->computerAudioInput.load() ? juce::String(kComputerAudioName) : setup.inputDeviceName);
    result->setProperty("outputDeviceName", setup.outputDeviceName);
    result->setProperty("sampleRate", setup.sampleRate);
    result->setProperty("bufferSize", setup.bufferSize);

    juce::Array<juce::var> types;
    auto* open = manager->getCurrentAudioDevice();
    // An active capture counts as available even when a fresh isAvailable check would not.
    const bool captureAvailable = impl->capture.isActive() || ComputerAudioCapture::isAvailable();
    for (auto* type : manager->getAvailableDeviceTypes())
    {
        // Each call rescans every driver type for devices.
        type->scanForDevices();
        const bool separate = type->hasSeparateInputsAndOutputs();
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", type->getTypeName());
        entry->setProperty("separateInputsAndOutputs", separate);
        entry->setProperty("computerAudioAvailable", separate && captureAvailable);
        for (const bool input : { true, false })
        {
            juce::Array<juce::var> names;
            juce::Array<juce::var> counts;
            for (const auto& name : type->getDeviceNames(input))
            {
                // The capture's aggregate device is hidden; the page offers Computer Audio in its
                // place.
                if (ComputerAudioCapture::isAggregateDeviceName(name.toStdString()))
                    continue;
                names.add(name);
                counts.add(countChannels(*type, name, input, open, setup));
            }
            // Computer Audio is listed with 2 channels, only for drivers with separate inputs and
            // outputs.
            if (input && separate && captureAvailable)
            {
                names.add(juce::String(kComputerAudioName));
                counts.add(2);
            }
            entry->setProperty(input ? "inputDevices" : "outputDevices", names);
            entry->setProperty(input ? "inputDeviceChannelCounts" : "outputDeviceChannelCounts", counts);
        }
        types.add(juce::var(entry));
    }
    result->setProperty("types", types);
    return juce::var(result);
}

bool AudioEngine::setAudioSetup(const juce::var& argument, std::string& error)
{
    auto& d = *impl;
    juce::var setup = argument;
    // Text from the page goes through the strict reader, like every other JSON.
    if (setup.isString() && ! parseJson(setup.toString().toStdString(), setup))
        setup = juce::var();
    // An array passes isObject() in JUCE; only an object with properties will do.
    if (setup.getDynamicObject() == nullptr)
    {
        error = "Invalid audio setup.";
        return false;
    }
    const juce::String typeName = setup.getProperty("type", {}).toString();
    const juce::String inputName = setup.getProperty("inputDeviceName", {}).toString();
    const juce::String outputName = setup.getProperty("outputDeviceName", {}).toString();
    // Missing values read as 0 and fail the supported-format check.
    const double rate = static_cast<double>(setup.getProperty("sampleRate", 0.0));
    const int buffer = static_cast<int>(setup.getProperty("bufferSize", 0));
    if (! isSupportedDeviceRate(rate) || ! isSupportedBuffer(buffer) || inputName.isEmpty() || outputName.isEmpty())
    {
        error = "Choose input/output devices, 44.1, 48, or 96 kHz, and a 32\xe2\x80\x93" "1024 sample buffer.";
        return false;
    }
    juce::AudioIODeviceType* type = nullptr;
    // If several types share the name, the last one wins.
    for (auto* candidate : manager->getAvailableDeviceTypes())
        if (candidate->getTypeName() == typeName)
            type = candidate;
    if (type == nullptr)
    {
        error = "The selected audio driver is not available.";
        return false;
    }
    type->scanForDevices();
    const bool computerAudio = inputName == kComputerAudioName || ComputerAudioCapture::isAggregateDeviceName(inputName.toStdString());
    if (computerAudio && ! type->hasSeparateInputsAndOutputs())
    {
        error = "Computer Audio is not available with the selected audio driver.";
        return false;
    }
    // Without a sound server the choice could never start: nothing changes.
    if (computerAudio && ! d.capture.isActive() && ! ComputerAudioCapture::isAvailable(&error))
        return false;
    if (! computerAudio && ! type->hasSeparateInputsAndOutputs() && inputName != outputName)
    {
        error = "The selected audio driver requires one device for both input and output.";
        return false;
    }

    // DSP is stopped and muted first, then shuttingDown is set so the reopen below is not taken as
    // a safety stop.
    std::string ignored;
    setRunning(false, ignored);
    if (! isMasterMuted())
        setMasterMute(true);
    d.shuttingDown.store(true);

    if (manager->getCurrentAudioDeviceType() != typeName)
        manager->setCurrentAudioDeviceType(typeName, true);

    juce::AudioDeviceManager::AudioDeviceSetup newSetup;
    newSetup.outputDeviceName = outputName;
    // The capture replaces the inputs, so no physical input device is named.
    newSetup.inputDeviceName = computerAudio ? juce::String() : inputName;
    newSetup.sampleRate = rate;
    newSetup.bufferSize = buffer;
    newSetup.useDefaultInputChannels = false;
    newSetup.useDefaultOutputChannels = false;
    if (! computerAudio)
        newSetup.inputChannels.setRange(0, kMaxInputs, true);
    newSetup.outputChannels.setRange(0, kMaxOutputs, true);
    // The true flag makes the manager treat this as the chosen device.
    auto message = manager->setAudioDeviceSetup(newSetup, true);
    if (message.isEmpty())
        message = enableAllAvailableAudioChannels(*manager, ! computerAudio);
    if (message.isNotEmpty())
        message = deviceOpenFailure(message);
    if (message.isEmpty())
    {
        // Recorded only after the device opened without error.
        d.computerAudioInput.store(computerAudio);
        if (computerAudio)
        {
            std::string captureError;
            if (! startCapture(d.capture, *manager, captureError))
            {
                // The choice stays: Run tries the capture again and says why it cannot.
                message = juce::String(captureError);
            }
        }
    }
    // Any other choice stops the capture, whether or not the device opened.
    if (! computerAudio)
        d.capture.stop();
    d.shuttingDown.store(false);
    if (message.isNotEmpty())
    {
        error = message.toStdString();
        return false;
    }
    return true;
}

// Replaces the channel sets with every channel the device has. With no device open it returns an
// empty message and changes nothing.
juce::String AudioEngine::enableAllAvailableAudioChannels(juce::AudioDeviceManager& deviceManager, bool enableInputs)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return {};
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.outputChannels.clear();
    if (enableInputs)
        setup.inputChannels.setRange(0, device->getInputChannelNames().size(), true);
    setup.outputChannels.setRange(0, device->getOutputChannelNames().size(), true);
    return deviceManager.setAudioDeviceSetup(setup, true);
}

// ---------------------------------------------------------------------------
// Readers

ProcessingStatus AudioEngine::getProcessingStatus() const
{
    const std::lock_guard<std::mutex> guard(impl->statusLock);
    // Returned as a copy taken under the lock.
    return impl->status;
}

DspLoadFigures AudioEngine::getDspLoad() const noexcept
{
    // The four figures are read one by one, so they need not come from the same callback.
    return { impl->dspLoadPercent.load(), impl->callbackTimeMs.load(), impl->deadlineMisses.load(), impl->smoothedLoad.load() };
}

namespace
{
MeterReading read(const MeterMirror& m)
{
    // Relaxed loads are enough for display; levels are turned into dB here.
    return { MeterProcessor::levelToDb(m.peakLevel.load(std::memory_order_relaxed)),
             MeterProcessor::levelToDb(m.rmsLevel.load(std::memory_order_relaxed)), m.clip.load(std::memory_order_relaxed) };
}
} // namespace

MeterReading AudioEngine::getInputMeter(int input) const noexcept
{
    // An out-of-range input gives a default reading.
    return input >= 0 && input < kMaxInputs ? read(impl->inputMeters[static_cast<size_t>(input)].mirror) : MeterReading {};
}

MeterReading AudioEngine::getOutputMeter(int output) const noexcept
{
    // An out-of-range output gives a default reading.
    return output >= 0 && output < kMaxOutputs ? read(impl->outputMeters[static_cast<size_t>(output)].mirror) : MeterReading {};
}

double AudioEngine::getSampleRate() const noexcept { return impl->sampleRate.load(); }
int AudioEngine::getBufferSize() const noexcept { return impl->bufferSize.load(); }
bool AudioEngine::isPrepared() const noexcept { return impl->prepared.load(); }

void AudioEngine::setClock(AudioClock* newClock) noexcept
{
    // The release store makes the clock's construction visible to a reader that loads the pointer
    // with acquire ordering.
    impl->clock.store(newClock, std::memory_order_release);
}
} // namespace speaker
