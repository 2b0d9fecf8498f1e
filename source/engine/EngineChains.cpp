// The processing chains of the project inputs and outputs: inserting,
// configuring, deleting, copying and pasting modules, and deleting IIR bands.
// Chain edits need DSP stopped (band deletion and copying excepted).

#include "engine/AudioEngineImpl.h"

#include "engine/CanvasGraphEditing.h"

#include <optional>
#include <set>

namespace speaker
{
namespace
{
// Edits the module chains of the project's input and output channels, where each chain is an order
// list of entry names plus a list of inserted modules keyed by id. Edits that change the signal
// flow pass through beginChainEdit, which rejects a bad channel or running DSP and drains
// callbacks. They then change d.settings under settingsLock after taking a snapshot, and end in
// finishChainEdit, which can load FIR modules, puts the snapshot back on failure, and publishes.
// Copying only fills d.moduleClipboard, and pasting inserts clipboard entries under fresh ids.
// Band deletion shifts values in place and publishes parameter values only.
constexpr const char* kStopBeforeSignalFlow = "Stop DSP before changing the signal flow.";
constexpr const char* kNoRoom = "This signal chain does not have room for all copied modules.";
constexpr const char* kFirRateMismatch = "The FIR design sample rate does not match the audio device sample rate.";

// Kinds are stored as plain ints, so the enum is cast before comparing.
bool isKind(const InsertedModuleSettings& m, ProcessingModuleKind k) { return m.kind == static_cast<int>(k); }

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Names in an order list that are built-in stages rather than inserted-module ids. Their settings
// live on the channel itself (input.fir, output.gainDb and so on), so removing one only drops its
// name from the order.
bool isFixedStage(bool isInput, const std::string& entry)
{
    return isInput ? entry == "fir" : (entry == "gain" || entry == "iir" || entry == "delay");
}

// The uniqueness check covers this chain's modules only, so the same id can exist on another
// channel.
std::string nextModuleId(const std::vector<InsertedModuleSettings>& modules)
{
    return smallestUnusedId("module", [&](const std::string& id) {
        return std::any_of(modules.begin(), modules.end(), [&](const auto& m) { return m.id == id; });
    });
}

// The returned pointer points into the vector and becomes invalid after any push_back or erase on
// it.
InsertedModuleSettings* findModule(std::vector<InsertedModuleSettings>& modules, const std::string& id)
{
    for (auto& m : modules)
        if (m.id == id)
            return &m;
    return nullptr;
}

// Expects a module fresh from default construction and touches only fir and eq[0]. Kinds without a
// case keep the InsertedModuleSettings defaults. A FIR keeps its default design rate when the
// device rate is not supported.
void configureDefaults(InsertedModuleSettings& m, double deviceRate)
{
    auto& band = m.eq[0];
    switch (static_cast<ProcessingModuleKind>(m.kind))
    {
        case ProcessingModuleKind::firFilter:
            if (const int r = supportedDeviceRate(deviceRate); r > 0)
                m.fir.sampleRateHz = r;
            break;
        case ProcessingModuleKind::highShelvingFilter:
            band.type = static_cast<int>(FilterType::highShelf);
            break;
        case ProcessingModuleKind::lowShelvingFilter:
            band.type = static_cast<int>(FilterType::lowShelf);
            band.frequencyHz = 100.0;
            break;
        case ProcessingModuleKind::lowPassFilter:
            band.type = static_cast<int>(FilterType::lowPass2nd);
            band.frequencyHz = 1000.0;
            // 1/√2, the Butterworth Q for a second-order section.
            band.q = 0.7071067811865476;
            break;
        case ProcessingModuleKind::highPassFilter:
            band.type = static_cast<int>(FilterType::highPass2nd);
            band.frequencyHz = 1000.0;
            band.q = 0.7071067811865476;
            break;
        default:
            break;
    }
}

// One chain of the project, whichever side it is on.
struct ChainRef
{
    // Both members refer into the settings, so writes through a ChainRef change the project
    // directly.
    std::vector<std::string>& order;
    std::vector<InsertedModuleSettings>& modules;
};

// The channel is not range-checked here. Every caller checks 0 to 15 first.
ChainRef chainOf(AppSettings& s, bool isInput, int channel)
{
    if (isInput)
    {
        auto& input = s.inputs[static_cast<size_t>(channel)];
        return { input.moduleOrder, input.insertedModules };
    }
    auto& output = s.outputs[static_cast<size_t>(channel)];
    return { output.moduleOrder, output.insertedModules };
}
} // namespace

namespace
{
// The shared start of the chain edits that need DSP stopped: the channel check,
// the run state, and draining the callbacks in flight.
bool beginChainEdit(AudioEngine::Impl& d, int channel, const char* runningMessage, std::string& error)
{
    // An out-of-range channel fails with an empty error message rather than a user-facing one.
    if (channel < 0 || channel > 15)
    {
        error.clear();
        return false;
    }
    if (d.running.load())
    {
        error = runningMessage;
        return false;
    }
    // Runs only after the running check, so callbacks still using the old chain finish before the
    // caller locks and mutates it.
    d.waitForCallbacks();
    return true;
}

// Publishes a chain edit; with `loadFirs` the chain's FIR modules are loaded
// first, and a failure puts the previous chain back.
bool finishChainEdit(AudioEngine::Impl& d, bool isInput, int channel, bool loadFirs, const AppSettings& before,
                     std::string& error)
{
    if (loadFirs)
    {
        // Reads the chain as already edited, so the FIR load sees the new module list.
        const auto& modules = isInput ? d.settings.inputs[static_cast<size_t>(channel)].insertedModules
                                      : d.settings.outputs[static_cast<size_t>(channel)].insertedModules;
        const bool loaded = isInput ? d.prepareInputInsertedFirs(channel, modules, error)
                                    : d.prepareOutputInsertedFirs(channel, modules, error);
        if (! loaded)
        {
            // Only this channel is restored from the snapshot. Other channels and the canvas keep
            // their current state.
            if (isInput)
                d.settings.inputs[static_cast<size_t>(channel)] = before.inputs[static_cast<size_t>(channel)];
            else
                d.settings.outputs[static_cast<size_t>(channel)] = before.outputs[static_cast<size_t>(channel)];
            // Reloads the restored chain's FIRs so the loaded filters match the settings again.
            // Its error is discarded so the caller reports the original failure.
            std::string ignored;
            if (isInput)
                d.prepareInputInsertedFirs(channel, d.settings.inputs[static_cast<size_t>(channel)].insertedModules, ignored);
            else
                d.prepareOutputInsertedFirs(channel, d.settings.outputs[static_cast<size_t>(channel)].insertedModules, ignored);
            return false;
        }
    }
    // Publishing happens only after every step succeeded, so a failed edit never reaches the
    // runtime.
    d.publishSettings();
    d.unsavedChanges.store(true);
    return true;
}
} // namespace

// Adds an empty module: anchor "in" puts it first, "out" puts it last, and any other anchor puts
// it before that entry, or after it when direction is "right". Example: order {gain, iir} with
// anchor "iir" and "right" puts the new id at index 2. newId is written only on success.
bool AudioEngine::insertModule(const std::string& side, int channel, const std::string& anchor, const std::string& direction,
                               std::string& newId, std::string& error)
{
    auto& d = *impl;
    // Any side other than "input" is treated as an output.
    const bool isInput = side == "input";
    if (! beginChainEdit(d, channel, kStopBeforeSignalFlow, error))
        return false;
    const juce::ScopedLock lock(d.settingsLock);
    auto chain = chainOf(d.settings, isInput, channel);
    // The limit counts inserted modules only. Fixed stages in the order list do not count toward
    // it.
    if (chain.modules.size() >= static_cast<size_t>(kMaxInsertedModules))
    {
        error = "This signal chain has reached its module limit.";
        return false;
    }
    const auto at = std::find(chain.order.begin(), chain.order.end(), anchor);
    if (anchor != "in" && anchor != "out" && at == chain.order.end())
    {
        error = "The insertion point no longer exists.";
        return false;
    }
    // The snapshot is taken after validation, so rejected requests copy nothing.
    const auto before = d.settings;
    InsertedModuleSettings module;
    module.id = nextModuleId(chain.modules);
    module.kind = static_cast<int>(ProcessingModuleKind::empty);
    const auto id = module.id;
    // at is read only when the anchor names an entry, and that case was checked above, so it is
    // never end() here.
    const auto position = anchor == "out" ? chain.order.end()
                          : anchor == "in" ? chain.order.begin()
                          : (direction == "right" ? at + 1 : at);
    chain.order.insert(position, id);
    chain.modules.push_back(std::move(module));
    // No FIR load is needed, because an empty module carries no filter.
    if (! finishChainEdit(d, isInput, channel, false, before, error))
        return false;
    newId = id;
    return true;
}

// Replaces all settings of an existing module with the defaults for kind, keeping only its id.
// Kind checks come before the DSP check, so an invalid kind is refused even while running. Values
// at or above empty fail with an empty error.
bool AudioEngine::configureModule(const std::string& side, int channel, const std::string& moduleId, int kind, std::string& error)
{
    auto& d = *impl;
    const bool isInput = side == "input";
    if (kind < 0 || kind >= static_cast<int>(ProcessingModuleKind::empty))
    {
        error.clear();
        return false;
    }
    if (kind == static_cast<int>(ProcessingModuleKind::iirFilter))
    {
        error = "IIR Filter is no longer available.";
        return false;
    }
    if (isMathModuleKind(kind))
    {
        error = "Math Blocks are available on the Canvas only.";
        return false;
    }
    if (! beginChainEdit(d, channel, "Stop DSP before choosing a module type.", error))
        return false;
    const juce::ScopedLock lock(d.settingsLock);
    auto chain = chainOf(d.settings, isInput, channel);
    auto* module = findModule(chain.modules, moduleId);
    if (module == nullptr)
    {
        error = "The empty module no longer exists.";
        return false;
    }
    const auto before = d.settings;
    InsertedModuleSettings configured;
    configured.id = moduleId;
    configured.kind = kind;
    // The device rate is read at this moment and may differ from the rate at insertion time.
    configureDefaults(configured, d.sampleRate.load());
    *module = std::move(configured);
    // FIR modules are loaded, so a FIR that cannot be prepared rolls the whole channel back.
    return finishChainEdit(d, isInput, channel, true, before, error);
}

// A fixed stage is removed from the order list only, and erase reporting zero removals means it
// was absent. An inserted module is removed from both lists, and the chain's FIRs are then
// reloaded without it.
bool AudioEngine::deleteModule(const std::string& side, int channel, const std::string& entry, std::string& error)
{
    auto& d = *impl;
    const bool isInput = side == "input";
    if (! beginChainEdit(d, channel, kStopBeforeSignalFlow, error))
        return false;
    const juce::ScopedLock lock(d.settingsLock);
    auto chain = chainOf(d.settings, isInput, channel);
    const auto before = d.settings;
    if (isFixedStage(isInput, entry))
    {
        if (std::erase(chain.order, entry) == 0)
        {
            error = "The module no longer exists in this signal chain.";
            return false;
        }
        return finishChainEdit(d, isInput, channel, false, before, error);
    }
    if (findModule(chain.modules, entry) == nullptr)
    {
        error = "The inserted module no longer exists.";
        return false;
    }
    std::erase(chain.order, entry);
    std::erase_if(chain.modules, [&](const auto& m) { return m.id == entry; });
    return finishChainEdit(d, isInput, channel, true, before, error);
}

// Needs only the settings lock, not stopped DSP, because it reads the chain without changing it.
// Fixed stages are converted into standalone module settings so they can be pasted as inserted
// modules. append adds to the clipboard, and otherwise the clipboard is replaced by this one
// entry.
bool AudioEngine::copyModule(const std::string& side, int channel, const std::string& entry, bool append, std::string& error)
{
    auto& d = *impl;
    const bool isInput = side == "input";
    if (channel < 0 || channel > 15)
    {
        error.clear();
        return false;
    }
    const juce::ScopedLock lock(d.settingsLock);
    std::optional<InsertedModuleSettings> copy;
    if (isInput)
    {
        const auto& input = d.settings.inputs[static_cast<size_t>(channel)];
        if (entry == "fir" && contains(input.moduleOrder, "fir"))
        {
            InsertedModuleSettings m;
            m.kind = static_cast<int>(ProcessingModuleKind::firFilter);
            m.fir = input.fir;
            // The fixed FIR stage stores enabled, while a module stores bypassed, so the flag is
            // inverted.
            m.bypassed = ! input.fir.enabled;
            copy = std::move(m);
        }
        else
        {
            for (const auto& m : input.insertedModules)
                if (m.id == entry)
                    copy = m;
        }
    }
    else
    {
        const auto& output = d.settings.outputs[static_cast<size_t>(channel)];
        // The stage must still be present in the order list, because a deleted fixed stage is not
        // copyable.
        if (isFixedStage(false, entry) && contains(output.moduleOrder, entry))
        {
            InsertedModuleSettings m;
            if (entry == "gain")
            {
                m.kind = static_cast<int>(ProcessingModuleKind::gain);
                m.bypassed = output.gainBypassed;
                m.gainDb = output.gainDb;
                m.polarityInverted = output.polarityInverted;
            }
            else if (entry == "iir")
            {
                // The output's fixed IIR stage is copied as an iirFilter module, a kind that
                // configureModule refuses but paste accepts.
                m.kind = static_cast<int>(ProcessingModuleKind::iirFilter);
                m.bypassed = output.iirBypassed;
                m.eqBandCount = output.eqBandCount;
                m.eq = output.eq;
            }
            else
            {
                m.kind = static_cast<int>(ProcessingModuleKind::delay);
                m.bypassed = output.delayBypassed;
                m.delayUs = output.delayUs;
            }
            copy = std::move(m);
        }
        else
        {
            for (const auto& m : output.insertedModules)
                if (m.id == entry)
                    copy = m;
        }
    }
    // An id that is not found and an unconfigured empty module fail the same way, and the
    // clipboard stays unchanged.
    if (! copy.has_value() || isKind(*copy, ProcessingModuleKind::empty))
    {
        error = "Select a configured processing module to copy.";
        return false;
    }
    // Clipboard entries carry no id. pasteModule assigns a fresh one for each entry.
    copy->id.clear();
    if (! append)
        d.moduleClipboard.clear();
    d.moduleClipboard.push_back(std::move(*copy));
    return true;
}

// Pastes every clipboard entry in clipboard order. With replace, the first entry takes the
// anchor's place and the rest follow it. Otherwise all entries go in at the anchor ("in", "out",
// or before or after an entry). newIds lists the resulting ids only on success.
bool AudioEngine::pasteModule(bool isInput, int channel, const std::string& anchor, bool after, bool replace,
                              std::vector<std::string>& newIds, std::string& error)
{
    auto& d = *impl;
    if (! beginChainEdit(d, channel, kStopBeforeSignalFlow, error))
        return false;
    const juce::ScopedLock lock(d.settingsLock);
    if (d.moduleClipboard.empty())
    {
        error = "Copy a processing module before pasting.";
        return false;
    }
    // Adjustments apply to this copy, so the clipboard keeps its original entries for later
    // pastes.
    auto copies = d.moduleClipboard;
    const int rate = supportedDeviceRate(d.sampleRate.load());
    for (auto& m : copies)
    {
        if (! isKind(m, ProcessingModuleKind::firFilter))
            continue;
        // A FIR with no file becomes a single unity tap at the device rate, or at 48000 when the
        // device rate is unsupported.
        if (m.fir.fileName == kNoFirFileLoaded)
        {
            m.fir.sampleRateHz = rate > 0 ? rate : 48000;
            m.fir.coefficients = { 1.0f };
        }
        else if (rate > 0 && m.fir.sampleRateHz != rate)
        {
            // The rate check runs before any mutation, so a mismatch leaves the chain untouched.
            error = kFirRateMismatch;
            return false;
        }
    }

    const auto before = d.settings;
    auto chain = chainOf(d.settings, isInput, channel);
    std::vector<std::string> ids;
    // Each module is pushed before the next id is chosen, so ids in one paste never collide.
    const auto appendNew = [&](InsertedModuleSettings m) {
        m.id = nextModuleId(chain.modules);
        ids.push_back(m.id);
        chain.modules.push_back(std::move(m));
        return ids.back();
    };
    if (replace)
    {
        const auto at = std::find(chain.order.begin(), chain.order.end(), anchor);
        if (at == chain.order.end())
        {
            error = "The module to replace no longer exists.";
            return false;
        }
        auto* target = findModule(chain.modules, anchor);
        // Example: 10 modules, an inserted module as target and 3 copies give 10 - 1 + 3 = 12. The
        // subtraction happens only when a target exists, so modules.size() is at least 1 and
        // cannot underflow.
        const size_t room = chain.modules.size() - (target != nullptr ? 1 : 0) + copies.size();
        if (room > static_cast<size_t>(kMaxInsertedModules))
        {
            error = kNoRoom;
            return false;
        }
        auto position = static_cast<size_t>(at - chain.order.begin());
        // An inserted target is overwritten in place and keeps its id. A fixed stage as anchor is
        // swapped out of the order for a new module, and the stage's own settings stay on the
        // channel.
        if (target != nullptr)
        {
            auto first = copies.front();
            first.id = anchor;
            *target = std::move(first);
            ids.push_back(anchor);
        }
        else
        {
            chain.order[position] = appendNew(copies.front());
        }
        for (size_t k = 1; k < copies.size(); ++k)
        {
            const auto id = appendNew(copies[k]);
            // Pre-increment places each further copy right after the previous one. Example: {a, X,
            // b} with 3 copies replacing X gives {a, X, n1, n2, b}.
            chain.order.insert(chain.order.begin() + static_cast<std::ptrdiff_t>(++position), id);
        }
    }
    else
    {
        if (chain.modules.size() + copies.size() > static_cast<size_t>(kMaxInsertedModules))
        {
            error = kNoRoom;
            return false;
        }
        size_t position = 0;
        if (anchor == "out")
            position = chain.order.size();
        else if (anchor != "in")
        {
            const auto at = std::find(chain.order.begin(), chain.order.end(), anchor);
            if (at == chain.order.end())
            {
                error = "The paste position no longer exists.";
                return false;
            }
            position = static_cast<size_t>(at - chain.order.begin()) + (after ? 1 : 0);
        }
        for (const auto& m : copies)
        {
            const auto id = appendNew(m);
            // Post-increment keeps clipboard order at the paste point.
            chain.order.insert(chain.order.begin() + static_cast<std::ptrdiff_t>(position++), id);
        }
    }
    // On failure the whole channel reverts and newIds is left untouched.
    if (! finishChainEdit(d, isInput, channel, true, before, error))
        return false;
    newIds = std::move(ids);
    return true;
}

// Neither stops nor waits for DSP, because it changes values only. scope "node" targets a canvas
// IIR Block. Otherwise the target is an inserted IIR module on the chain, or, for an output with
// an empty id, the output's fixed IIR stage. Deleting the only band is refused.
bool AudioEngine::deleteEqBand(const std::string& scope, int channel, int band, const std::string& id, std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    int* count = nullptr;
    EqBands* bands = nullptr;
    const CanvasNodeSettings* blockNode = nullptr;
    if (scope == "node")
    {
        auto* node = findCanvasNode(d.settings, id);
        if (node == nullptr || node->kind != static_cast<int>(CanvasNodeKind::processor)
            || ! isKind(node->processor, ProcessingModuleKind::iirFilter))
        {
            error = "The IIR module no longer exists.";
            return false;
        }
        if (node->locked)
        {
            error = "Unlock this Block before changing its settings.";
            return false;
        }
        if (band < 0 || band >= node->processor.eqBandCount || node->processor.eqBandCount < 2)
        {
            error = "At least one IIR band is required.";
            return false;
        }
        count = &node->processor.eqBandCount;
        bands = &node->processor.eq;
        blockNode = node;
    }
    else
    {
        if (channel < 0 || channel > 15)
        {
            error.clear();
            return false;
        }
        const bool isInput = scope == "input";
        auto chain = chainOf(d.settings, isInput, channel);
        // Inputs have no fixed IIR stage, so an input always needs a module id.
        if (isInput || ! id.empty())
        {
            auto* module = findModule(chain.modules, id);
            if (module == nullptr || ! isKind(*module, ProcessingModuleKind::iirFilter))
            {
                error = "The inserted IIR module no longer exists.";
                return false;
            }
            count = &module->eqBandCount;
            bands = &module->eq;
        }
        else
        {
            auto& output = d.settings.outputs[static_cast<size_t>(channel)];
            count = &output.eqBandCount;
            bands = &output.eq;
        }
        if (band < 0 || band >= *count || *count < 2)
        {
            error = "At least one IIR band must remain.";
            return false;
        }
    }
    // Example: count 4 with band 1 moves bands 2 and 3 down to slots 1 and 2, resets slot 3, and
    // leaves a count of 3. The min keeps the shift inside the band array if the count exceeds
    // kMaxEqBands.
    const int last = std::min(*count, kMaxEqBands) - 1;
    for (int b = band; b < last; ++b)
        (*bands)[static_cast<size_t>(b)] = (*bands)[static_cast<size_t>(b + 1)];
    (*bands)[static_cast<size_t>(last)] = EqBandSettings { false, static_cast<int>(FilterType::peaking), 1000.0, 0.0, 1.0 };
    --*count;
    // The runtime mirror has no band count: a Block's remaining bands move down
    // and the last is disabled, which is a value edit of that Block. Chain
    // stages never reach the audio thread.
    d.publishParameterValues(blockNode);
    d.unsavedChanges.store(true);
    return true;
}
} // namespace speaker
