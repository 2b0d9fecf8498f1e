// Parameter paths: one value of the project, checked and clamped, made audible
// at once either by writing the runtime mirror directly or by publishing.

#include "engine/AudioEngineImpl.h"

#include "engine/ParameterValues.h"
#include "model/Json.h"

#include <cmath>
#include <limits>

namespace speaker
{
namespace
{
constexpr const char* kUnknownPath = "Unknown parameter path.";
constexpr const char* kFiltersFinite = "Filter parameters must be finite.";
constexpr const char* kVolumeFinite = "Volume must be a finite number.";
// Alias for the runtime mirror stores of mute, solo, channel and volume; the revision counters
// below use release or the default sequentially consistent order instead.
constexpr auto relaxed = std::memory_order_relaxed;

// Every numeric parameter goes through this cast, and callers follow it with finite() so that a
// NaN or infinity never reaches a project field.
double number(const juce::var& value) { return static_cast<double>(value); }
bool finite(double v) { return std::isfinite(v); }

// Module kinds are stored as plain ints, so the enum is cast before comparing.
bool isKind(const InsertedModuleSettings& m, ProcessingModuleKind k) { return m.kind == static_cast<int>(k); }

// Sets the message and returns false, so a caller can fail in one statement with `return
// refuse(...)`.
bool refuse(std::string& error, const char* message)
{
    error = message;
    return false;
}

// Fails with an empty message; used for out-of-range indices and unknown band leaves, where the
// caller gets false but no text.
bool refuseSilently(std::string& error)
{
    error.clear();
    return false;
}

// Only indices from the old count up to the new count, capped at kMaxEqBands, get the fixed
// enabled peaking default. Growing from 2 to 4 resets bands 2 and 3. Shrinking from 4 to 2 runs no
// iterations, so the hidden bands keep their values. A negative old count starts at 0.
void resetNewBands(EqBands& bands, int oldCount, int newCount)
{
    for (int b = std::max(oldCount, 0); b < newCount && b < kMaxEqBands; ++b)
        bands[static_cast<size_t>(b)] = EqBandSettings { true, static_cast<int>(FilterType::peaking), 1000.0, 0.0, 1.0 };
}

// Splits on every dot and keeps empty tokens. "inputs.0.volumeDb" gives three tokens and "a..b"
// gives "a", "", "b". An empty path gives one empty token, so the result is never empty and
// tokens[0] is always readable.
std::vector<std::string> splitPath(const juce::String& path)
{
    std::vector<std::string> tokens;
    const auto text = path.toStdString();
    size_t start = 0;
    for (;;)
    {
        const auto dot = text.find('.', start);
        tokens.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return tokens;
        start = dot + 1;
    }
}

// Accepts only whole numbers from 1 to kMaxFilterOrder. For example, 4.0 passes, while 4.5, 0 and
// NaN fail and leave order untouched.
bool orderValue(const juce::var& value, int& order)
{
    const double v = number(value);
    if (! finite(v) || v != std::floor(v) || v < 1.0 || v > kMaxFilterOrder)
        return false;
    order = static_cast<int>(v);
    return true;
}

// The module kind must match the side being edited. After the order is stored, a Linkwitz-Riley
// shape that no longer fits (odd, or below 4) drops to Butterworth, so shape and order stay
// consistent. For example, order 6 LR set to 5 becomes Butterworth, and setting 4 later does not
// bring LR back.
bool setPassOrder(const juce::var& value, InsertedModuleSettings& module, bool lowPass, std::string& error)
{
    const char* message = lowPass ? "Low Pass Filter order must be an integer from 1 to 8."
                                  : "High Pass Filter order must be an integer from 1 to 8.";
    int order = 0;
    if (! isKind(module, lowPass ? ProcessingModuleKind::lowPassFilter : ProcessingModuleKind::highPassFilter)
        || ! orderValue(value, order))
        return refuse(error, message);
    (lowPass ? module.lowPassOrder : module.highPassOrder) = order;
    auto& shape = lowPass ? module.lowPassShape : module.highPassShape;
    if (shape == static_cast<int>(FilterShape::linkwitzRiley) && (order < 4 || order % 2 != 0))
        shape = static_cast<int>(FilterShape::butterworth);
    return true;
}

// Butterworth is always accepted. Linkwitz-Riley is accepted only when the order already stored is
// even and at least 4, so callers must set the order first. Order 3 with "Linkwitz-Riley" is
// refused, and the shape is unchanged. Any other text gets the Linkwitz-Riley message.
bool setPassShape(const juce::var& value, InsertedModuleSettings& module, bool lowPass, std::string& error)
{
    if (! isKind(module, lowPass ? ProcessingModuleKind::lowPassFilter : ProcessingModuleKind::highPassFilter))
        return refuse(error, lowPass ? "Low Pass Filter shape is unavailable for this Block."
                                     : "High Pass Filter shape is unavailable for this Block.");
    const auto text = value.toString();
    const int order = lowPass ? module.lowPassOrder : module.highPassOrder;
    auto& shape = lowPass ? module.lowPassShape : module.highPassShape;
    if (text == "Butterworth")
    {
        shape = static_cast<int>(FilterShape::butterworth);
        return true;
    }
    if (text == "Linkwitz-Riley" && order >= 4 && order % 2 == 0)
    {
        shape = static_cast<int>(FilterShape::linkwitzRiley);
        return true;
    }
    return refuse(error, lowPass ? "Linkwitz-Riley requires an even Low Pass Filter order of 4, 6, or 8."
                                 : "Linkwitz-Riley requires an even High Pass Filter order of 4, 6, or 8.");
}

// A non-finite value is refused and leaves the field untouched. A finite value outside the range
// is clamped rather than refused, so 1e9 stores highest and returns true.
bool setClamped(const juce::var& value, double& field, double lowest, double highest, const char* message, std::string& error)
{
    const double v = number(value);
    if (! finite(v))
        return refuse(error, message);
    field = std::clamp(v, lowest, highest);
    return true;
}
} // namespace

// Doubles map NaN and infinity to 0. Other doubles are clamped to the int range before conversion,
// because converting an out-of-range double to int is undefined. The conversion truncates toward
// zero, so 3.9 gives 3 and -3.9 gives -3. 64-bit ints are clamped the same way, and anything else
// uses the var's own int conversion.
int parameterInt(const juce::var& value)
{
    if (value.isDouble())
    {
        const double v = static_cast<double>(value);
        if (! std::isfinite(v))
            return 0;
        return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                           static_cast<double>(std::numeric_limits<int>::max())));
    }
    if (value.isInt64())
        return static_cast<int>(std::clamp(static_cast<juce::int64>(value), static_cast<juce::int64>(std::numeric_limits<int>::min()),
                                           static_cast<juce::int64>(std::numeric_limits<int>::max())));
    return static_cast<int>(value);
}

bool setFiniteVolumeDb(const juce::var& value, double& field, std::string& error)
{
    return setClamped(value, field, kMinVolumeDb, kMaxVolumeDb, kVolumeFinite, error);
}

bool setFiniteGainDb(const juce::var& value, double& field, std::string& error)
{
    return setClamped(value, field, kMinGainDb, kMaxGainDb, "Gain must be a finite number.", error);
}

// Negative delays become 0, and longer ones stop at kMaxParameterDelayUs.
bool setFiniteDelayUs(const juce::var& value, double& field, std::string& error)
{
    return setClamped(value, field, 0.0, kMaxParameterDelayUs, "Delay must be a finite number.", error);
}

// Takes a sample count but stores only microseconds at the current rate. The rate check guards the
// division below. The cap is the maximum delay expressed in whole samples, and the value is
// clamped and then rounded to a whole sample. For example, at 48000 Hz, 480.4 becomes 480 samples,
// which is 10000 µs.
bool setFiniteDelaySamples(const juce::var& value, double& delayUs, double sampleRate, std::string& error)
{
    const double v = number(value);
    if (! finite(v) || ! finite(sampleRate) || sampleRate <= 0.0)
        return refuse(error, "Delay must be a finite number.");
    const double most = std::round(sampleRate * kMaxParameterDelayUs / 1000000.0);
    const double samples = std::round(std::clamp(v, 0.0, most));
    delayUs = samples * 1000000.0 / sampleRate;
    return true;
}

// Only shelving modules take this, and only the exact values 1 or 2. Unlike gains, nothing is
// clamped, so 1.5 or 3 is refused.
bool setShelfOrder(const juce::var& value, InsertedModuleSettings& module, std::string& error)
{
    const double v = number(value);
    const bool shelf = isKind(module, ProcessingModuleKind::highShelvingFilter) || isKind(module, ProcessingModuleKind::lowShelvingFilter);
    if (! shelf || ! finite(v) || (v != 1.0 && v != 2.0))
        return refuse(error, "Shelving filter order must be 1 or 2.");
    module.shelfOrder = static_cast<int>(v);
    return true;
}

bool setLowPassOrder(const juce::var& value, InsertedModuleSettings& module, std::string& error)
{
    return setPassOrder(value, module, true, error);
}

bool setLowPassShape(const juce::var& value, InsertedModuleSettings& module, std::string& error)
{
    return setPassShape(value, module, true, error);
}

bool setHighPassOrder(const juce::var& value, InsertedModuleSettings& module, std::string& error)
{
    return setPassOrder(value, module, false, error);
}

bool setHighPassShape(const juce::var& value, InsertedModuleSettings& module, std::string& error)
{
    return setPassShape(value, module, false, error);
}

// The caller passes the bounds, so the floor and the limit each keep their own range.
bool setDivideSafety(const juce::var& value, double& field, double lowest, double highest, std::string& error)
{
    return setClamped(value, field, lowest, highest, "Divide safety parameters must be finite numbers.", error);
}

namespace
{
// Inclusive Hz bounds used to clamp a band's frequency.
struct FrequencyRange
{
    double lowest;
    double highest;
};

// A Peaking Filter stops at 18 Hz and 22 kHz; every other module and Block
// kind reaches from 10 Hz up to just below Nyquist.
FrequencyRange moduleFrequencyRange(const InsertedModuleSettings& m, double rate)
{
    if (isKind(m, ProcessingModuleKind::peakingFilter))
        return { kMinPeakingFrequencyHz, std::min(0.499 * rate, kMaxBandFrequencyHz) };
    // At 48000 Hz the upper bound is 0.499 × 48000 = 23952 Hz.
    return { kMinBandFrequencyHz, 0.499 * rate };
}

// The fixed output stage keeps the 22 kHz ceiling of its equaliser.
FrequencyRange outputFrequencyRange(double rate)
{
    // At 32000 Hz this gives 15968 Hz, below the ceiling, so the rate decides.
    return { kMinBandFrequencyHz, std::min(0.499 * rate, kMaxBandFrequencyHz) };
}

// One band leaf; an unknown leaf fails with an empty message.
bool setBandLeaf(EqBandSettings& band, const std::string& name, const juce::var& value, FrequencyRange range, std::string& error)
{
    // The enabled and type leaves are taken as given, with no finiteness check, and type text goes
    // through filterTypeFromName. The three numeric leaves share one finiteness check and then
    // clamp. Frequency uses the caller's range, so chain modules and the output stage get
    // different limits. A non-finite value leaves the band unchanged.
    if (name == "enabled")
        band.enabled = static_cast<bool>(value);
    else if (name == "type")
        band.type = filterTypeFromName(value.toString().toStdString());
    else if (name == "frequencyHz" || name == "gainDb" || name == "q")
    {
        const double v = number(value);
        if (! finite(v))
            return refuse(error, kFiltersFinite);
        if (name == "frequencyHz")
            band.frequencyHz = std::clamp(v, range.lowest, range.highest);
        else if (name == "gainDb")
            band.gainDb = std::clamp(v, kMinBandGainDb, kMaxBandGainDb);
        else
            band.q = std::clamp(v, kMinBandQ, kMaxBandQ);
    }
    else
        return refuseSilently(error);
    return true;
}

// Lets applyModuleLeaf report why it stopped, so each caller can choose its own wording for
// unknown leaves and paths.
enum class ModuleResult
{
    done,
    refused,     // error holds the message (possibly empty)
    unknownLeaf, // a single leaf the module does not have
    unknownPath, // a path of the wrong shape
};

// The module rules shared by chain modules and DSP Blocks; `leaf` holds the
// tokens after the module or node id.
ModuleResult applyModuleLeaf(InsertedModuleSettings& m, const std::vector<std::string>& leaf, const juce::var& value,
                             double rate, bool isBlock, std::string& error)
{
    // Three tokens are valid only as eq.<band>.<leaf>. The band index is checked against
    // kMaxEqBands, the storage size, and an index outside it is refused with an empty message.
    if (leaf.size() == 3)
    {
        if (leaf[0] != "eq")
            return ModuleResult::unknownPath;
        const int b = parseIndex(leaf[1]);
        if (b < 0 || b >= kMaxEqBands)
            return error.clear(), ModuleResult::refused;
        return setBandLeaf(m.eq[static_cast<size_t>(b)], leaf[2], value, moduleFrequencyRange(m, rate), error)
                   ? ModuleResult::done
                   : ModuleResult::refused;
    }
    // Two tokens, or more than three, are the wrong shape for a module.
    if (leaf.size() != 1)
        return ModuleResult::unknownPath;

    const auto& name = leaf[0];
    bool ok = true;
    if (name == "bypassed")
        m.bypassed = static_cast<bool>(value);
    else if (name == "polarityInverted")
        m.polarityInverted = static_cast<bool>(value);
    else if (name == "gainDb")
        ok = setFiniteGainDb(value, m.gainDb, error);
    else if (name == "delayUs")
        ok = setFiniteDelayUs(value, m.delayUs, error);
    else if (name == "delaySamples")
        ok = setFiniteDelaySamples(value, m.delayUs, rate, error);
    else if (name == "shelfOrder")
        ok = setShelfOrder(value, m, error);
    else if (name == "lowPassOrder")
        ok = setLowPassOrder(value, m, error);
    else if (name == "lowPassShape")
        ok = setLowPassShape(value, m, error);
    else if (name == "highPassOrder")
        ok = setHighPassOrder(value, m, error);
    else if (name == "highPassShape")
        ok = setHighPassShape(value, m, error);
    else if (name == "eqBandCount")
    {
        // The value is converted with parameterInt and clamped, so 0 becomes 1 and 100 becomes
        // kMaxEqBands. New bands are reset before the count is stored, because resetNewBands needs
        // the old count.
        const int count = std::clamp(parameterInt(value), 1, kMaxEqBands);
        resetNewBands(m.eq, m.eqBandCount, count);
        m.eqBandCount = count;
    }
    else if (isBlock && (name == "divideFloorDb" || name == "divideLimitDb"))
    {
        if (! isKind(m, ProcessingModuleKind::divide))
            return error.clear(), ModuleResult::refused;
        ok = name == "divideFloorDb" ? setDivideSafety(value, m.divideFloorDb, kMinDivideFloorDb, kMaxDivideFloorDb, error)
                                     : setDivideSafety(value, m.divideLimitDb, kMinDivideLimitDb, kMaxDivideLimitDb, error);
    }
    else
        return ModuleResult::unknownLeaf;
    // When ok is false, the setter has already written the message.
    return ok ? ModuleResult::done : ModuleResult::refused;
}

// Linear search by id that returns the first match, so with duplicate ids only the first is
// reachable. It returns nullptr when the id is absent.
InsertedModuleSettings* findModule(std::vector<InsertedModuleSettings>& modules, const std::string& id)
{
    for (auto& m : modules)
        if (m.id == id)
            return &m;
    return nullptr;
}

// True if any canvas node of this kind and channel is locked; one locked match is enough even when
// several nodes match.
bool terminalLocked(const AppSettings& s, CanvasNodeKind kind, int channel)
{
    return std::any_of(s.nodes.begin(), s.nodes.end(), [&](const auto& n) {
        return n.kind == static_cast<int>(kind) && n.channelIndex == channel && n.locked;
    });
}
} // namespace

// Takes a dotted path such as "outputs.1.eq.0.gainDb" and changes one value. The sample rate is
// read atomically before the lock, with kDefaultSampleRateHz used when the device reports none.
// Every read and write of the project happens under settingsLock. Returns false with a message, or
// with an empty one for bad indices, when the path or value is refused.
bool AudioEngine::setParameter(const juce::String& path, const juce::var& value, std::string& error)
{
    auto& d = *impl;
    const auto tokens = splitPath(path);
    const double deviceRate = d.sampleRate.load();
    const double rate = deviceRate > 0.0 ? deviceRate : kDefaultSampleRateHz;

    const juce::ScopedLock lock(d.settingsLock);
    auto& project = d.settings;
    // Callers store their runtime mirror first and call this last. It bumps both revisions, marks
    // the project unsaved, and returns true so callers can write `return direct();`.
    const auto direct = [&] {
        d.analysisRevision.fetch_add(1);
        d.settingsRevision.fetch_add(1);
        d.unsavedChanges.store(true);
        return true;
    };
    // Values only: parameters never change the graph's structure.
    const auto published = [&](const CanvasNodeSettings* node) {
        d.publishParameterValues(node);
        d.unsavedChanges.store(true);
        return true;
    };
    // Module edits work on a copy so that a refusal leaves the project as it was.
    const auto editModule = [&](InsertedModuleSettings& target, const std::vector<std::string>& leaf,
                                const CanvasNodeSettings* block, const char* unknownLeaf, const char* unknownPath) {
        // On done, the edited copy replaces the target before publishing. Input chains pass
        // nullptr for unknownLeaf, so an unknown input-module leaf fails silently. An unknown path
        // always gets the given message.
        auto edited = target;
        switch (applyModuleLeaf(edited, leaf, value, rate, block != nullptr, error))
        {
            case ModuleResult::done:
                target = std::move(edited);
                return published(block);
            case ModuleResult::refused:
                return false;
            case ModuleResult::unknownLeaf:
                return unknownLeaf != nullptr ? refuse(error, unknownLeaf) : refuseSilently(error);
            case ModuleResult::unknownPath:
                break;
        }
        return refuse(error, unknownPath);
    };

    // Master volume uses its own bounds, kMinMasterVolumeDb to kMaxMasterVolumeDb, rather than the
    // per-channel volume range. It is stored in the project and then mirrored.
    if (tokens.size() == 1)
    {
        if (tokens[0] != "masterVolumeDb")
            return refuse(error, kUnknownPath);
        const double v = number(value);
        if (! finite(v))
            return refuse(error, kVolumeFinite);
        project.masterVolumeDb = std::clamp(v, kMinMasterVolumeDb, kMaxMasterVolumeDb);
        d.masterVolumeDb.store(project.masterVolumeDb);
        return direct();
    }
    // Two tokens, such as "inputs.0", never name a parameter.
    if (tokens.size() == 2)
        return refuse(error, kUnknownPath);

    const auto& head = tokens[0];
    if (head == "inputs")
    {
        // An index outside 0 to kMaxInputs - 1 fails with an empty message.
        const int i = parseIndex(tokens[1]);
        if (i < 0 || i >= kMaxInputs)
            return refuseSilently(error);
        auto& input = project.inputs[static_cast<size_t>(i)];
        auto& runtime = d.inputs[static_cast<size_t>(i)];
        const auto& leaf = tokens[2];
        // Mute and solo are handled before the lock check, so they still work on a locked Input,
        // for example "inputs.2.mute".
        if (tokens.size() == 3 && (leaf == "mute" || leaf == "solo"))
        {
            const bool on = static_cast<bool>(value);
            (leaf == "mute" ? input.mute : input.solo) = on;
            (leaf == "mute" ? runtime.mute : runtime.solo).store(on, relaxed);
            return direct();
        }
        // Every other Input parameter requires the Input's canvas node to be unlocked.
        if (terminalLocked(project, CanvasNodeKind::input, i))
            return refuse(error, "Unlock this Input before changing its settings.");
        if (tokens.size() == 3 && leaf == "physicalChannel")
        {
            // The project holds a 1-based channel and the runtime a 0-based one, so physical
            // channel 1 is stored as device channel 0.
            input.physicalChannel = std::clamp(parameterInt(value), kMinPhysicalChannel, kMaxPhysicalChannel);
            runtime.deviceChannel.store(input.physicalChannel - 1, relaxed);
            return direct();
        }
        if (tokens.size() == 3 && leaf == "volumeDb")
        {
            if (! setFiniteVolumeDb(value, input.volumeDb, error))
                return false;
            runtime.volumeDb.store(input.volumeDb, relaxed);
            return direct();
        }
        // Only the project field and the revisions change here; no runtime mirror is written.
        if (tokens.size() == 4 && leaf == "fir" && tokens[3] == "enabled")
        {
            input.fir.enabled = static_cast<bool>(value);
            return direct();
        }
        // The path is inputs.<i>.modules.<id>.<leaf...>, and everything from the fifth token on is
        // the module's leaf.
        if (tokens.size() >= 5 && leaf == "modules")
        {
            auto* module = findModule(input.insertedModules, tokens[3]);
            if (module == nullptr)
                return refuse(error, "The inserted input module no longer exists.");
            return editModule(*module, { tokens.begin() + 4, tokens.end() }, nullptr, nullptr, "Unknown input parameter path.");
        }
        return refuse(error, "Unknown input parameter path.");
    }

    if (head == "outputs")
    {
        const int i = parseIndex(tokens[1]);
        if (i < 0 || i >= kMaxOutputs)
            return refuseSilently(error);
        auto& output = project.outputs[static_cast<size_t>(i)];
        auto& runtime = d.outputs[static_cast<size_t>(i)];
        const auto& leaf = tokens[2];
        const bool muteOrSolo = tokens.size() == 3 && (leaf == "mute" || leaf == "solo");
        // Mute and solo bypass the lock check through this flag, because they are handled further
        // down rather than first.
        if (! muteOrSolo && terminalLocked(project, CanvasNodeKind::output, i))
            return refuse(error, "Unlock this Output before changing its settings.");
        if (tokens.size() >= 5 && leaf == "modules")
        {
            auto* module = findModule(output.insertedModules, tokens[3]);
            if (module == nullptr)
                return refuse(error, "The inserted module no longer exists.");
            return editModule(*module, { tokens.begin() + 4, tokens.end() }, nullptr, "Unknown inserted module parameter.",
                              "Unknown inserted module parameter path.");
        }
        // The path is outputs.<i>.eq.<b>.<leaf>. The band's revision is bumped with release
        // ordering only after the band has changed, while the lock is still held.
        if (tokens.size() == 5 && leaf == "eq")
        {
            const int b = parseIndex(tokens[3]);
            if (b < 0 || b >= kMaxEqBands)
                return refuseSilently(error);
            if (! setBandLeaf(output.eq[static_cast<size_t>(b)], tokens[4], value, outputFrequencyRange(rate), error))
                return false;
            runtime.bandRevisions[static_cast<size_t>(b)].fetch_add(1, std::memory_order_release);
            return direct();
        }
        // Once the module and EQ paths are handled, only three-token leaves remain.
        if (tokens.size() != 3)
            return refuse(error, kUnknownPath);

        if (leaf == "physicalChannel")
        {
            // Unlike an Input's channel, an Output's channel and its routing are refused while DSP
            // runs.
            if (d.running.load())
                return refuse(error, "Stop DSP before changing a physical output.");
            output.physicalChannel = std::clamp(parameterInt(value), kMinPhysicalChannel, kMaxPhysicalChannel);
            runtime.deviceChannel.store(output.physicalChannel - 1, relaxed);
            return direct();
        }
        if (leaf == "inputIndex")
        {
            if (d.running.load())
                return refuse(error, "Stop DSP before changing routing.");
            // The index is clamped to -1 through kMaxInputs - 1, so 99 becomes kMaxInputs - 1.
            output.inputIndex = std::clamp(parameterInt(value), -1, kMaxInputs - 1);
            return direct();
        }
        if (leaf == "volumeDb")
        {
            if (! setFiniteVolumeDb(value, output.volumeDb, error))
                return false;
            runtime.volumeDb.store(output.volumeDb, relaxed);
            return direct();
        }
        // No runtime mirror is written here, and direct() runs only when the setter succeeds.
        if (leaf == "gainDb")
            return setFiniteGainDb(value, output.gainDb, error) && direct();
        // Either unit ends up in microseconds, and the delay revision is bumped with release
        // ordering after the store.
        if (leaf == "delayUs" || leaf == "delaySamples")
        {
            const bool ok = leaf == "delayUs" ? setFiniteDelayUs(value, output.delayUs, error)
                                              : setFiniteDelaySamples(value, output.delayUs, rate, error);
            if (! ok)
                return false;
            runtime.delayRevision.fetch_add(1, std::memory_order_release);
            return direct();
        }
        if (leaf == "mute" || leaf == "solo")
        {
            const bool on = static_cast<bool>(value);
            (leaf == "mute" ? output.mute : output.solo) = on;
            (leaf == "mute" ? runtime.mute : runtime.solo).store(on, relaxed);
            return direct();
        }
        // Of these four flags, only delayBypassed also bumps the delay revision; the rest rely on
        // direct() alone.
        if (leaf == "gainBypassed" || leaf == "polarityInverted" || leaf == "iirBypassed" || leaf == "delayBypassed")
        {
            const bool on = static_cast<bool>(value);
            if (leaf == "gainBypassed")
                output.gainBypassed = on;
            else if (leaf == "polarityInverted")
                output.polarityInverted = on;
            else if (leaf == "iirBypassed")
                output.iirBypassed = on;
            else
            {
                output.delayBypassed = on;
                runtime.delayRevision.fetch_add(1, std::memory_order_release);
            }
            return direct();
        }
        // The output band count is published rather than handled by direct(), so neither revision
        // counter is bumped here.
        if (leaf == "eqBandCount")
        {
            const int count = std::clamp(parameterInt(value), 1, kMaxEqBands);
            resetNewBands(output.eq, output.eqBandCount, count);
            output.eqBandCount = count;
            return published(nullptr);
        }
        return refuse(error, kUnknownPath);
    }

    if (head == "nodes")
    {
        // For nodes, tokens[1] is a node id, not an index, and only processor nodes count as DSP
        // Blocks.
        auto* node = findCanvasNode(project, tokens[1]);
        if (node == nullptr || node->kind != static_cast<int>(CanvasNodeKind::processor))
            return refuse(error, "The DSP Block no longer exists.");
        if (node->locked)
            return refuse(error, "Unlock this Block before changing its settings.");
        // Blocks accept either name or eq.<band>.<leaf>, so four-token paths and five-token paths
        // that do not start with eq are refused here.
        if (tokens.size() == 5 && tokens[2] != "eq")
            return refuse(error, "Unknown DSP Block parameter path.");
        if (tokens.size() != 3 && tokens.size() != 5)
            return refuse(error, "Unknown DSP Block parameter path.");
        // Passing the node makes isBlock true, which enables the divide leaves and publishes for
        // this Block.
        return editModule(node->processor, { tokens.begin() + 2, tokens.end() }, node, "Unknown DSP Block parameter.",
                          "Unknown DSP Block parameter path.");
    }
    return refuse(error, kUnknownPath);
}

// Sets frequency, gain and Q of band 0 together. All three are checked for finiteness before
// anything is touched, so one bad value changes nothing. The accepted paths are
// inputs.<i>.modules.<id>, outputs.<i>.modules.<id> and nodes.<id>. Any other shape, a bad index
// or a missing id leaves target null and ends in the "no longer exists" refusal.
bool AudioEngine::setFilterParameters(const juce::String& path, double frequencyHz, double gainDb, double q, std::string& error)
{
    auto& d = *impl;
    if (! finite(frequencyHz) || ! finite(gainDb) || ! finite(q))
        return refuse(error, kFiltersFinite);
    const auto tokens = splitPath(path);
    const double deviceRate = d.sampleRate.load();
    const double rate = deviceRate > 0.0 ? deviceRate : kDefaultSampleRateHz;

    const juce::ScopedLock lock(d.settingsLock);
    auto& project = d.settings;
    InsertedModuleSettings* target = nullptr;
    const CanvasNodeSettings* block = nullptr;
    if (tokens.size() == 4 && (tokens[0] == "inputs" || tokens[0] == "outputs") && tokens[2] == "modules")
    {
        const int i = parseIndex(tokens[1]);
        if (i >= 0 && i < (tokens[0] == "inputs" ? kMaxInputs : kMaxOutputs))
            target = findModule(tokens[0] == "inputs" ? project.inputs[static_cast<size_t>(i)].insertedModules
                                                      : project.outputs[static_cast<size_t>(i)].insertedModules,
                                tokens[3]);
    }
    else if (tokens.size() == 2 && tokens[0] == "nodes")
    {
        auto* node = findCanvasNode(project, tokens[1]);
        if (node != nullptr && node->kind == static_cast<int>(CanvasNodeKind::processor))
        {
            if (node->locked)
                return refuse(error, "Unlock this Block before changing its settings.");
            target = &node->processor;
            block = node;
        }
    }
    // Only the five filter kinds qualify; a module of any other kind is refused even when it is
    // found.
    const bool filter = target != nullptr
                        && (isKind(*target, ProcessingModuleKind::peakingFilter) || isKind(*target, ProcessingModuleKind::highShelvingFilter)
                            || isKind(*target, ProcessingModuleKind::lowShelvingFilter)
                            || isKind(*target, ProcessingModuleKind::lowPassFilter)
                            || isKind(*target, ProcessingModuleKind::highPassFilter));
    if (! filter)
        return refuse(error, "The Filter no longer exists.");
    // Writes in place, without a copy, because every value is already finite and can only be
    // clamped, so nothing can fail part-way.
    auto& band = target->eq[0];
    const auto range = moduleFrequencyRange(*target, rate);
    band.frequencyHz = std::clamp(frequencyHz, range.lowest, range.highest);
    band.gainDb = std::clamp(gainDb, kMinBandGainDb, kMaxBandGainDb);
    band.q = std::clamp(q, kMinBandQ, kMaxBandQ);
    // Publishes with the Block or nullptr, and bumps no revisions, matching the published path in
    // setParameter.
    d.publishParameterValues(block);
    d.unsavedChanges.store(true);
    return true;
}

namespace
{
// An unknown leaf yields a void var rather than an error.
juce::var bandValue(const EqBandSettings& band, const std::string& leaf)
{
    if (leaf == "enabled")
        return band.enabled;
    if (leaf == "type")
        return juce::String(filterTypeName(band.type));
    if (leaf == "frequencyHz")
        return band.frequencyHz;
    if (leaf == "gainDb")
        return band.gainDb;
    if (leaf == "q")
        return band.q;
    return {};
}

// An index outside the band storage also yields a void var.
juce::var bandValue(const EqBands& bands, const std::string& index, const std::string& leaf)
{
    const int b = parseIndex(index);
    return b >= 0 && b < kMaxEqBands ? bandValue(bands[static_cast<size_t>(b)], leaf) : juce::var();
}

// The sample count that plays, as the snapshot reports it.
juce::var delaySamplesValue(double delayUs, double rate)
{
    // Rounds µs × rate / 1e6, so 10000 µs at 48000 Hz reads as 480, matching what
    // setFiniteDelaySamples stored. The stored microseconds do not follow a rate change, so the
    // same delay reads as 441 at 44100 Hz.
    return static_cast<juce::int64>(std::llround(delayUs * rate / 1000000.0));
}

// Mirrors applyModuleLeaf for reading. The generic leaves are reported for any kind. Order, shape
// and shelf order are reported only for a matching kind, and the divide leaves only for divide
// Blocks; anything else is a void var.
juce::var moduleValue(const InsertedModuleSettings& m, const std::vector<std::string>& leaf, double rate, bool isBlock)
{
    if (leaf.size() == 3 && leaf[0] == "eq")
        return bandValue(m.eq, leaf[1], leaf[2]);
    if (leaf.size() != 1)
        return {};
    const auto& name = leaf[0];
    const bool lowPass = isKind(m, ProcessingModuleKind::lowPassFilter);
    const bool highPass = isKind(m, ProcessingModuleKind::highPassFilter);
    const bool shelf = isKind(m, ProcessingModuleKind::highShelvingFilter) || isKind(m, ProcessingModuleKind::lowShelvingFilter);
    const bool divide = isBlock && isKind(m, ProcessingModuleKind::divide);
    if (name == "bypassed")
        return m.bypassed;
    if (name == "polarityInverted")
        return m.polarityInverted;
    if (name == "gainDb")
        return m.gainDb;
    if (name == "delayUs")
        return m.delayUs;
    if (name == "delaySamples")
        return delaySamplesValue(m.delayUs, rate);
    if (name == "eqBandCount")
        return m.eqBandCount;
    if (name == "shelfOrder" && shelf)
        return m.shelfOrder;
    if (name == "lowPassOrder" && lowPass)
        return m.lowPassOrder;
    if (name == "lowPassShape" && lowPass)
        return juce::String(filterShapeName(m.lowPassShape));
    if (name == "highPassOrder" && highPass)
        return m.highPassOrder;
    if (name == "highPassShape" && highPass)
        return juce::String(filterShapeName(m.highPassShape));
    if (name == "divideFloorDb" && divide)
        return m.divideFloorDb;
    if (name == "divideLimitDb" && divide)
        return m.divideLimitDb;
    return {};
}

// Const twin of the search above, used by the getters.
const InsertedModuleSettings* findModule(const std::vector<InsertedModuleSettings>& modules, const std::string& id)
{
    for (const auto& m : modules)
        if (m.id == id)
            return &m;
    return nullptr;
}

// tokens[3] is the module id, so callers must already have checked that there are at least five
// tokens.
juce::var chainModuleValue(const std::vector<InsertedModuleSettings>& modules, const std::vector<std::string>& tokens, double rate)
{
    const auto* module = findModule(modules, tokens[3]);
    return module != nullptr ? moduleValue(*module, { tokens.begin() + 4, tokens.end() }, rate, false) : juce::var();
}

// Module paths are tested before the three-token check because they are longer, and fir.enabled is
// the only four-token leaf.
juce::var inputValue(const InputSettings& input, const std::vector<std::string>& tokens, double rate)
{
    const auto& leaf = tokens[2];
    if (tokens.size() >= 5 && leaf == "modules")
        return chainModuleValue(input.insertedModules, tokens, rate);
    if (tokens.size() == 4 && leaf == "fir" && tokens[3] == "enabled")
        return input.fir.enabled;
    if (tokens.size() != 3)
        return {};
    if (leaf == "mute")
        return input.mute;
    if (leaf == "solo")
        return input.solo;
    if (leaf == "physicalChannel")
        return input.physicalChannel;
    if (leaf == "volumeDb")
        return input.volumeDb;
    return {};
}

juce::var outputValue(const OutputSettings& output, const std::vector<std::string>& tokens, double rate)
{
    const auto& leaf = tokens[2];
    if (tokens.size() >= 5 && leaf == "modules")
        return chainModuleValue(output.insertedModules, tokens, rate);
    if (tokens.size() == 5 && leaf == "eq")
        return bandValue(output.eq, tokens[3], tokens[4]);
    if (tokens.size() != 3)
        return {};
    if (leaf == "physicalChannel")
        return output.physicalChannel;
    if (leaf == "inputIndex")
        return output.inputIndex;
    if (leaf == "volumeDb")
        return output.volumeDb;
    if (leaf == "gainDb")
        return output.gainDb;
    if (leaf == "delayUs")
        return output.delayUs;
    if (leaf == "delaySamples")
        return delaySamplesValue(output.delayUs, rate);
    if (leaf == "eqBandCount")
        return output.eqBandCount;
    if (leaf == "gainBypassed")
        return output.gainBypassed;
    if (leaf == "polarityInverted")
        return output.polarityInverted;
    if (leaf == "iirBypassed")
        return output.iirBypassed;
    if (leaf == "delayBypassed")
        return output.delayBypassed;
    if (leaf == "mute")
        return output.mute;
    if (leaf == "solo")
        return output.solo;
    return {};
}
} // namespace

// Uses the same rate fallback and lock as setParameter, but reports any unknown or out-of-range
// path as a void var instead of a message. parseIndex is applied to tokens[1] for every head, but
// its result is used only by inputs and outputs.
juce::var AudioEngine::getParameterValue(const juce::String& path) const
{
    auto& d = *impl;
    const auto tokens = splitPath(path);
    const double deviceRate = d.sampleRate.load();
    const double rate = deviceRate > 0.0 ? deviceRate : kDefaultSampleRateHz;

    const juce::ScopedLock lock(d.settingsLock);
    const auto& project = d.settings;
    if (tokens.size() == 1)
        return tokens[0] == "masterVolumeDb" ? juce::var(project.masterVolumeDb) : juce::var();
    if (tokens.size() < 3)
        return {};
    const int i = parseIndex(tokens[1]);
    if (tokens[0] == "inputs")
        return i >= 0 && i < kMaxInputs ? inputValue(project.inputs[static_cast<size_t>(i)], tokens, rate) : juce::var();
    if (tokens[0] == "outputs")
        return i >= 0 && i < kMaxOutputs ? outputValue(project.outputs[static_cast<size_t>(i)], tokens, rate) : juce::var();
    if (tokens[0] == "nodes")
    {
        const auto* node = findCanvasNode(project, tokens[1]);
        if (node == nullptr || node->kind != static_cast<int>(CanvasNodeKind::processor))
            return {};
        return moduleValue(node->processor, { tokens.begin() + 2, tokens.end() }, rate, true);
    }
    return {};
}

// Touches only the first outputCount outputs, clamped to 0 through kMaxOutputs, so later outputs
// keep their mute. Lock state is ignored. Unlike direct(), only the settings revision is bumped,
// not the analysis revision.
void AudioEngine::setAllOutputMute(bool mute)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    for (int i = 0; i < std::clamp(d.settings.outputCount, 0, kMaxOutputs); ++i)
    {
        d.settings.outputs[static_cast<size_t>(i)].mute = mute;
        d.outputs[static_cast<size_t>(i)].mute.store(mute, relaxed);
    }
    d.settingsRevision.fetch_add(1);
    d.unsavedChanges.store(true);
}
} // namespace speaker
