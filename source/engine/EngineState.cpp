// The state snapshot the page renders from, and the small project queries.
// Message thread only.

#include "engine/AudioEngineImpl.h"

#include "model/Json.h"
#include "model/ProjectFile.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace speaker
{
namespace
{
// Builds the JSON state that the page renders. projectVar turns the project into a var tree,
// caching the part without nodes and each node by id so that only changed pieces are rebuilt. It
// also folds the same pieces into an analysis fingerprint that ignores names, positions, locks,
// master mute and the Analyzer workspace. stateJson copies the project once, takes that tree, and
// adds live device, meter, revision and DSP figures plus derived ids, routing and delay sample
// counts on shallow copies, so the cached objects stay unchanged. The Analyzer workspace is stored
// normalized with its own revision, and a content tag lets the page skip a workspace it already
// holds.
constexpr const char* kAppVersion = CORVANA_VERSION;
constexpr const char* kBuildNumber = "41";
constexpr const char* kComputerAudioName = "Computer Audio";

const juce::Identifier idKey { "id" };
const juce::Identifier nameKey { "name" };
const juce::Identifier delayUsKey { "delayUs" };
const juce::Identifier delaySamplesKey { "delaySamples" };
const juce::Identifier actualDelayUsKey { "actualDelayUs" };
const juce::Identifier meterKey { "meter" };
const juce::Identifier insertedModulesKey { "insertedModules" };

void setDelayPair(juce::DynamicObject& object, double delayUs, double fs)
{
    // The delay is rounded to whole samples and converted back. 1000 µs at 48000 Hz is 48 samples,
    // reported as 1000 µs; 10 µs gives 0.48, which rounds to 0 samples and is reported as 0. With
    // no rate, both values are 0.
    const auto samples = fs > 0.0 ? static_cast<juce::int64>(std::llround(delayUs * fs / 1000000.0)) : 0;
    object.setProperty(delaySamplesKey, samples);
    object.setProperty(actualDelayUsKey, fs > 0.0 ? static_cast<double>(samples) * 1000000.0 / fs : 0.0);
}

void addDelayPairs(const juce::var& modules, double fs)
{
    // Only module objects carrying delayUs get the pair; other elements, and a value that is not
    // an array, are left as they are.
    if (const auto* array = modules.getArray())
        for (const auto& module : *array)
            if (auto* object = module.getDynamicObject(); object != nullptr && object->hasProperty(delayUsKey))
                setDelayPair(*object, static_cast<double>(object->getProperty(delayUsKey)), fs);
}

// A copy of the object whose properties still share their values, so that
// keys can be added without touching the cached original.
juce::var shallowCopy(const juce::var& value)
{
    if (auto* object = value.getDynamicObject())
        return juce::var(new juce::DynamicObject(*object));
    // A value that is not an object is returned as it is.
    return value;
}

juce::var shallowCopyElements(const juce::var& array)
{
    // Each element is shallow-copied into a new array, so elements can be edited without reaching
    // the cached ones. A value that is not an array gives an empty array.
    juce::Array<juce::var> copy;
    if (const auto* elements = array.getArray())
    {
        copy.ensureStorageAllocated(elements->size());
        for (const auto& element : *elements)
            copy.add(shallowCopy(element));
    }
    return copy;
}

juce::var stringsToVar(const juce::StringArray& names)
{
    juce::Array<juce::var> array;
    for (const auto& name : names)
        array.add(name);
    return array;
}
} // namespace

juce::var AudioEngine::meterToVar(const MeterReading& meter)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("peakDb", meter.peakDb);
    object->setProperty("rmsDb", meter.rmsDb);
    object->setProperty("clip", meter.clip);
    return juce::var(object);
}

std::int64_t AudioEngine::getAnalyzerWorkspaceRevision() const noexcept { return impl->analyzerWorkspaceRevision.load(); }

bool AudioEngine::setAnalyzerWorkspace(std::string_view workspaceJson, std::string& error)
{
    // The size is checked before parsing, so an oversized text is never parsed.
    if (workspaceJson.size() > static_cast<size_t>(kMaxAnalyzerWorkspaceBytes))
    {
        error = "The Analyzer workspace is larger than 8 MB.";
        return false;
    }
    juce::var parsed;
    // Only a JSON object passes; arrays, scalars and malformed text fail.
    if (! parseJson(workspaceJson, parsed) || parsed.getDynamicObject() == nullptr || parsed.isArray())
    {
        error = "The Analyzer workspace is invalid.";
        return false;
    }
    // Stored in the reader's own layout, so a workspace that only travelled
    // through a file and back does not count as a change.
    auto text = toJsonText(parsed);
    // The lock covers only the compare and store; parsing and formatting run outside it.
    const juce::ScopedLock lock(impl->settingsLock);
    if (impl->settings.analyzerWorkspace != text)
    {
        impl->settings.analyzerWorkspace = std::move(text);
        ++impl->analyzerWorkspaceRevision;
        impl->unsavedChanges = true;
    }
    return true;
}

void AudioEngine::clearClip(bool output, int index) noexcept
{
    const int count = output ? kMaxOutputs : kMaxInputs;
    // An index outside the range for its kind does nothing.
    if (index < 0 || index >= count)
        return;
    auto& m = (output ? impl->outputMeters : impl->inputMeters)[static_cast<size_t>(index)];
    m.meter.clearClip();
    // Both the meter and its mirrored flag are cleared, so the next snapshot shows no clip.
    m.mirror.clip.store(false, std::memory_order_relaxed);
}

// Per-engine cache for projectVar: the project without its nodes, with that part's var and
// fingerprint; each node by id, with its settings, var and fingerprint; and the combined
// fingerprint of the last snapshot.
struct AudioEngine::Impl::StateSnapshotCache
{
    struct Node
    {
        CanvasNodeSettings settings;
        juce::var value;
        std::uint64_t fingerprint = 0;
    };
    bool hasRest = false;
    AppSettings rest;
    juce::var restVar;
    std::uint64_t restFingerprint = 0;
    std::unordered_map<std::string, Node> nodes;
    std::uint64_t fingerprint = 0;
};

namespace
{
std::uint64_t hashText(const std::string& text, std::uint64_t h = 0)
{
    // Rolling hash with multiplier 101 over the bytes, continuing from h; unsigned overflow wraps.
    for (const char c : text)
        h = h * 101u + static_cast<unsigned char>(c);
    return h;
}

// What an analysis of the project reads, as file text, so that the same
// project has the same fingerprint after a save and a reopen, or an undo:
// places, locks, names of the project and its Subsystems, the master mute and
// the Analyzer workspace leave it alone.
std::uint64_t restFingerprint(AppSettings rest)
{
    // rest is taken by value, so blanking fields here leaves the caller's copy intact.
    rest.projectName.clear();
    rest.analyzerWorkspace = "{}";
    rest.masterMute = false;
    for (auto& submodule : rest.submodules)
    {
        submodule.name.clear();
        submodule.x = submodule.y = 0.0;
        submodule.locked = false;
        for (auto* ports : { &submodule.inputs, &submodule.outputs })
            for (auto& port : *ports)
                port.name.clear(), port.x = port.y = 0.0;
    }
    // Hashes file-format text built with FIR coefficients included, so a coefficient change moves
    // the fingerprint.
    return hashText(toJsonText(settingsToVar(rest, true)));
}

juce::var nodeVar(const CanvasNodeSettings& node, bool includeFirCoefficients)
{
    // A project holding only this node and no channels is serialized, and the node's entry is
    // picked back out, so a node's JSON matches the full-project format.
    AppSettings single;
    single.inputCount = 0;
    single.outputCount = 0;
    single.nodes = { node };
    return settingsToVar(single, includeFirCoefficients)["canvas"]["nodes"][0];
}

std::uint64_t nodeFingerprint(CanvasNodeSettings node)
{
    // Position and lock are blanked, so moving or locking a node keeps its fingerprint.
    node.x = node.y = 0.0;
    node.locked = false;
    return hashText(toJsonText(nodeVar(node, true)));
}

// The project object of settingsToVar, rebuilt only where the project changed:
// the canvas nodes one by one, and everything else as one piece; and the
// project's analysis fingerprint, from the same pieces.
juce::var projectVar(AudioEngine::Impl::StateSnapshotCache& cache, const AppSettings& project)
{
    auto rest = project;
    rest.nodes.clear();
    // The rest is compared whole against the cached copy; any change outside the nodes rebuilds
    // its var and fingerprint together.
    if (! cache.hasRest || ! (cache.rest == rest))
    {
        cache.restVar = settingsToVar(rest, false);
        cache.restFingerprint = restFingerprint(rest);
        cache.rest = std::move(rest);
        cache.hasRest = true;
    }
    juce::Array<juce::var> nodes;
    nodes.ensureStorageAllocated(static_cast<int>(project.nodes.size()));
    std::unordered_map<std::string, AudioEngine::Impl::StateSnapshotCache::Node> kept;
    // Starts from the rest's fingerprint and mixes in each node in order. With rest R and nodes a,
    // b the result is (R * 1000003 + a) * 1000003 + b, so reordering nodes changes it.
    std::uint64_t fingerprint = cache.restFingerprint;
    for (const auto& node : project.nodes)
    {
        auto found = cache.nodes.find(node.id);
        // A node is rebuilt when its id is new or any setting differs. Its var leaves out FIR
        // coefficients, while its fingerprint includes them.
        if (found == cache.nodes.end() || ! (found->second.settings == node))
            found = cache.nodes.insert_or_assign(node.id, AudioEngine::Impl::StateSnapshotCache::Node {
                                                              node, nodeVar(node, false), nodeFingerprint(node) })
                        .first;
        // Shallow copy, so stateJson can add delay fields without changing the cached var.
        nodes.add(shallowCopy(found->second.value));
        fingerprint = fingerprint * 1000003u + found->second.fingerprint;
        kept.insert(*found);
    }
    // Only the ids seen in this pass are carried over, so removed nodes leave the cache.
    cache.nodes = std::move(kept);
    cache.fingerprint = fingerprint;

    // Root, canvas and the channel and submodule arrays are copied one level down, because
    // stateJson writes into each of them.
    auto root = shallowCopy(cache.restVar);
    auto canvas = shallowCopy(root["canvas"]);
    if (auto* c = canvas.getDynamicObject())
    {
        c->setProperty("nodes", nodes);
        c->setProperty("submodules", shallowCopyElements(c->getProperty("submodules")));
    }
    if (auto* r = root.getDynamicObject())
    {
        r->setProperty("inputs", shallowCopyElements(r->getProperty("inputs")));
        r->setProperty("outputs", shallowCopyElements(r->getProperty("outputs")));
        r->setProperty("canvas", canvas);
    }
    return root;
}
} // namespace

namespace
{
juce::String workspaceTag(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // The tag is the hash in hex, a colon and the text's byte length.
    return juce::String::toHexString(static_cast<juce::int64>(h)) + ":" + juce::String(static_cast<juce::int64>(text.size()));
}
} // namespace

juce::String AudioEngine::analyzerWorkspaceTag() const
{
    const juce::ScopedLock lock(impl->settingsLock);
    return workspaceTag(impl->settings.analyzerWorkspace);
}

juce::String AudioEngine::stateJson(const juce::String& heldWorkspaceTag)
{
    auto& d = *impl;
    // The project is copied once, so the tree, the workspace tag and the routing all describe the
    // same state.
    const auto project = getSettings();
    // Created on the first call and reused afterwards.
    if (d.stateCache == nullptr)
        d.stateCache = std::make_shared<Impl::StateSnapshotCache>();
    auto root = projectVar(*d.stateCache, project);
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        return "{}";

    const double fs = d.sampleRate.load();
    const bool computerAudio = d.computerAudioInput.load();
    const auto setup = manager->getAudioDeviceSetup();
    const juce::String inputName = computerAudio ? juce::String(kComputerAudioName) : setup.inputDeviceName;
    const juce::String outputName = setup.outputDeviceName;
    juce::String deviceName;
    // Input and output names are joined when they differ. If the device manager names neither, the
    // stored device name is read under statusLock.
    if (inputName.isNotEmpty())
        deviceName = outputName.isEmpty() || outputName == inputName ? inputName : inputName + " \xe2\x86\x92 " + outputName;
    else if (outputName.isNotEmpty())
        deviceName = outputName;
    else
    {
        const std::lock_guard<std::mutex> guard(d.statusLock);
        deviceName = d.deviceName;
    }
    juce::StringArray inputChannels;
    juce::StringArray outputChannels;
    if (auto* device = manager->getCurrentAudioDevice())
    {
        inputChannels = device->getInputChannelNames();
        outputChannels = device->getOutputChannelNames();
    }
    if (computerAudio)
        inputChannels = { "Left", "Right" };

    object->setProperty("running", d.running.load());
    // The page sees master mute when either the project mute or the safety mute is set.
    object->setProperty("masterMute", d.masterMute.load() || d.safetyMute.load());
    object->setProperty("masterVolumeDb", d.masterVolumeDb.load());
    object->setProperty("sampleRateHz", static_cast<juce::int64>(std::llround(fs)));
    object->setProperty("bufferSize", d.bufferSize.load());
    object->setProperty("deviceName", deviceName);
    object->setProperty("inputDeviceName", inputName);
    object->setProperty("outputDeviceName", outputName);
    object->setProperty("inputChannelNames", stringsToVar(inputChannels));
    object->setProperty("outputChannelNames", stringsToVar(outputChannels));
    object->setProperty("settingsRevision", static_cast<juce::int64>(d.settingsRevision.load()));
    object->setProperty("analysisRevision", static_cast<juce::int64>(d.analysisRevision.load()));
    object->setProperty("analysisFingerprint", juce::String::toHexString(static_cast<juce::int64>(d.stateCache->fingerprint)));
    object->setProperty("analyzerWorkspaceRevision", static_cast<juce::int64>(d.analyzerWorkspaceRevision.load()));
    // Of the same copy of the project as the workspace in this answer.
    const auto tag = workspaceTag(project.analyzerWorkspace);
    object->setProperty("analyzerWorkspaceTag", tag);
    // When the page already holds the workspace with this tag, the workspace text is left out of
    // the answer, while the tag is still sent.
    if (heldWorkspaceTag.isNotEmpty() && heldWorkspaceTag == tag)
        object->removeProperty("analyzerWorkspace");
    object->setProperty("canUndo", canUndo());
    object->setProperty("canRedo", canRedo());
    object->setProperty("hasUnsavedChanges", d.unsavedChanges.load());
    object->setProperty("appVersion", kAppVersion);
    object->setProperty("buildNumber", kBuildNumber);
    auto* dsp = new juce::DynamicObject();
    dsp->setProperty("currentPercent", d.dspLoadPercent.load());
    dsp->setProperty("callbackTimeMs", d.callbackTimeMs.load());
    dsp->setProperty("deadlineMisses", static_cast<juce::int64>(d.deadlineMisses.load()));
    object->setProperty("dsp", juce::var(dsp));

    // Routing lists the outputs that each input feeds, counting only outputs below the clamped
    // count. If outputs 0 and 1 both have inputIndex 0, input 0 gets out1 and out2.
    const int outputCount = std::clamp(project.outputCount, 0, kMaxOutputs);
    if (const auto* inputs = object->getProperty("inputs").getArray())
    {
        for (int i = 0; i < inputs->size(); ++i)
        {
            auto* input = inputs->getReference(i).getDynamicObject();
            if (input == nullptr)
                continue;
            juce::Array<juce::var> fed;
            for (int k = 0; k < outputCount; ++k)
                if (project.outputs[static_cast<size_t>(k)].inputIndex == i)
                    fed.add("out" + juce::String(k + 1));
            // Ids and names count from 1: index 0 becomes in1 and IN1.
            input->setProperty(idKey, "in" + juce::String(i + 1));
            input->setProperty(nameKey, "IN" + juce::String(i + 1));
            input->setProperty("outputs", fed);
            input->setProperty(meterKey, meterToVar(getInputMeter(i)));
            // Inserted modules are copied before delay fields are added, so cached module objects
            // stay unchanged.
            input->setProperty(insertedModulesKey, shallowCopyElements(input->getProperty(insertedModulesKey)));
            addDelayPairs(input->getProperty(insertedModulesKey), fs);
        }
    }
    if (const auto* outputs = object->getProperty("outputs").getArray())
    {
        for (int i = 0; i < outputs->size(); ++i)
        {
            auto* output = outputs->getReference(i).getDynamicObject();
            if (output == nullptr)
                continue;
            const auto& settings = project.outputs[static_cast<size_t>(i)];
            output->setProperty(idKey, "out" + juce::String(i + 1));
            output->setProperty(nameKey, "OUT" + juce::String(i + 1));
            // An inputIndex below 0 gives an empty inputId.
            output->setProperty("inputId", settings.inputIndex >= 0 ? "in" + juce::String(settings.inputIndex + 1) : juce::String());
            setDelayPair(*output, settings.delayUs, fs);
            output->setProperty(meterKey, meterToVar(getOutputMeter(i)));
            output->setProperty(insertedModulesKey, shallowCopyElements(output->getProperty(insertedModulesKey)));
            addDelayPairs(output->getProperty(insertedModulesKey), fs);
        }
    }
    const auto canvas = object->getProperty("canvas");
    if (const auto* nodes = canvas.getProperty("nodes", {}).getArray())
    {
        for (const auto& node : *nodes)
        {
            auto* entry = node.getDynamicObject();
            // Only nodes with a processor object get delay fields, written into a shallow copy of
            // that object.
            if (entry == nullptr || ! entry->getProperty("processor").isObject())
                continue;
            auto processor = shallowCopy(entry->getProperty("processor"));
            if (auto* p = processor.getDynamicObject())
                setDelayPair(*p, static_cast<double>(p->getProperty(delayUsKey)), fs);
            entry->setProperty("processor", processor);
        }
    }
    if (const auto* submodules = canvas.getProperty("submodules", {}).getArray())
    {
        for (const auto& submodule : *submodules)
        {
            if (auto* entry = submodule.getDynamicObject())
            {
                // Ports are also exposed as inputPorts and outputPorts, holding the same values as
                // inputs and outputs.
                entry->setProperty("inputPorts", entry->getProperty("inputs"));
                entry->setProperty("outputPorts", entry->getProperty("outputs"));
            }
        }
    }
    const auto text = toCompactJson(root);
    // The compact JSON bytes are read as UTF-8.
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

juce::var AudioEngine::projectState() const
{
    return settingsToVar(getSettings(), true);
}

std::string AudioEngine::currentProjectName() const
{
    const juce::ScopedLock lock(impl->settingsLock);
    // An empty project name is reported as Untitled.
    return impl->settings.projectName.empty() ? std::string("Untitled") : impl->settings.projectName;
}

std::string AudioEngine::moduleKindForId(const std::string& id) const
{
    const auto project = getSettings();
    if (const auto* node = findCanvasNode(project, id))
    {
        if (node->kind == static_cast<int>(CanvasNodeKind::input))
            return "Input";
        if (node->kind == static_cast<int>(CanvasNodeKind::output))
            return "Output";
        // Other nodes are named by their processor kind, clamped to 0 through 13.
        return processingModuleKindName(std::clamp(node->processor.kind, 0, 13));
    }
    // Otherwise the id is read as channel.module, with the part before the first dot lowercased:
    // IN2.fir gives channel in2 and module fir.
    const auto dot = id.find('.');
    const std::string channel = juce::String(id.substr(0, dot)).toLowerCase().toStdString();
    const std::string module = dot == std::string::npos ? std::string() : id.substr(dot + 1);
    // The built-in module names fir, gain, iir and delay are answered without checking the
    // channel.
    if (dot != std::string::npos)
    {
        if (module == "fir")
            return "FIR Filter";
        if (module == "gain")
            return "Gain";
        if (module == "iir")
            return "IIR Filter";
        if (module == "delay")
            return "Delay";
    }
    const auto search = [&](const std::vector<InsertedModuleSettings>& modules) -> std::string {
        for (const auto& m : modules)
            if (m.id == module)
                return processingModuleKindName(m.kind);
        return {};
    };
    // Channel numbers count from 1 and must be within the clamped count, so in3 with inputCount 2
    // finds nothing.
    if (channel.rfind("in", 0) == 0)
    {
        const int n = parseIndex(std::string_view(channel).substr(2));
        if (n >= 1 && n <= std::clamp(project.inputCount, 0, kMaxInputs))
            return search(project.inputs[static_cast<size_t>(n - 1)].insertedModules);
    }
    else if (channel.rfind("out", 0) == 0)
    {
        const int n = parseIndex(std::string_view(channel).substr(3));
        if (n >= 1 && n <= std::clamp(project.outputCount, 0, kMaxOutputs))
            return search(project.outputs[static_cast<size_t>(n - 1)].insertedModules);
    }
    // Ids that match nothing give an empty string.
    return {};
}
} // namespace speaker
