/*
 * Converts module-kind and filter-type numbers to display names and back, and builds a new project
 * from a speaker layout. makeDefaultSettings resolves the layout name and legacy ways and
 * validates them, falling back to stereo two-way, then fills the fixed input and output arrays. It
 * places Input and Output canvas nodes and connects each used output to the input feeding it. The
 * remaining helpers build node and submodule endpoint ids and find nodes and submodules by id.
 */
#include "model/AppSettings.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace speaker
{
namespace
{
// Indexed by ProcessingModuleKind values, so the order must match that enum for names to map back
// to the same kinds.
constexpr std::array<const char*, 14> kModuleKindNames {
    "Gain", "IIR Filter", "Delay", "FIR Filter", "Peaking Filter", "High Shelving Filter", "Low Shelving Filter",
    "Low Pass Filter", "High Pass Filter", "Add", "Subtract", "Multiply", "Divide", "Empty",
};

// Indexed by FilterType values in the same way.
constexpr std::array<const char*, 6> kFilterTypeNames {
    "Bypass", "Low Shelf", "High Shelf", "Low Pass 2nd", "High Pass 2nd", "Peaking",
};
} // namespace

std::string processingModuleKindName(int kind)
{
    // Out-of-range kinds are clamped: -1 names "Gain" and 20 names "Empty".
    return kModuleKindNames[static_cast<size_t>(std::clamp(kind, 0, 13))];
}

bool processingModuleKindFromName(const std::string& name, int& kind)
{
    // Exact, case-sensitive match; on false `kind` is left unchanged.
    for (size_t i = 0; i < kModuleKindNames.size(); ++i)
    {
        if (name == kModuleKindNames[i])
        {
            kind = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

int filterTypeFromName(const std::string& name)
{
    for (size_t i = 0; i < kFilterTypeNames.size(); ++i)
        if (name == kFilterTypeNames[i])
            return static_cast<int>(i);
    // An unknown name reads as 0, the bypass type.
    return 0;
}

std::string filterTypeName(int type)
{
    // Clamped as for module kinds: 9 names "Peaking".
    return kFilterTypeNames[static_cast<size_t>(std::clamp(type, 0, 5))];
}

std::string filterShapeName(int shape)
{
    // Every value other than linkwitzRiley, including invalid ones, is named Butterworth.
    return shape == static_cast<int>(FilterShape::linkwitzRiley) ? "Linkwitz-Riley" : "Butterworth";
}

EqBands makeDefaultModuleEqBands()
{
    // Only the first band is enabled; the rest keep the disabled peaking defaults.
    EqBands bands {};
    bands[0].enabled = true;
    return bands;
}

// Folds legacy layout names into the four current ones; an unknown name gives an empty string,
// which isValidSpeakerLayout rejects.
std::string normalizedSpeakerConfiguration(const std::string& name)
{
    if (name == "empty")
        return "empty";
    if (name == "mono" || name == "2way-mono")
        return "mono";
    if (name == "stereo" || name == "2way-stereo" || name == "3way-stereo")
        return "stereo";
    if (name == "custom" || name == "multi")
        return "custom";
    return {};
}

std::vector<int> legacyLayoutWays(const std::string& configuration)
{
    if (configuration == "2way-mono")
        return { 2 };
    if (configuration == "2way-stereo")
        return { 2, 2 };
    if (configuration == "3way-stereo")
        return { 3, 3 };
    return {};
}

// Checks run in order and the first failure sets `error`; on success `error` is left untouched.
// Example: custom {8, 8, 1} passes every per-channel check but sums to 17 and fails the 16-output
// limit.
bool isValidSpeakerLayout(const std::string& configuration, const std::vector<int>& ways, std::string& error)
{
    const auto name = normalizedSpeakerConfiguration(configuration);
    if (name.empty())
    {
        error = "Unsupported channel configuration.";
        return false;
    }
    if (name == "empty")
    {
        if (! ways.empty())
        {
            error = "Empty Canvas cannot contain an initial channel layout.";
            return false;
        }
        return true;
    }
    if (ways.empty() || ways.size() > static_cast<size_t>(kMaxInputs))
    {
        error = "Choose between 1 and 16 input channels.";
        return false;
    }
    if (name == "mono" && ways.size() != 1)
    {
        error = "Mono requires one input channel.";
        return false;
    }
    if (name == "stereo" && ways.size() != 2)
    {
        error = "Stereo requires two input channels.";
        return false;
    }
    // Indexing ways[1] relies on the size-2 check just above.
    if (name == "stereo" && ways[0] != ways[1])
    {
        error = "Stereo requires the same Ways per Channel for left and right.";
        return false;
    }
    for (const int w : ways)
    {
        if (w < kMinWaysPerChannel || w > kMaxWaysPerChannel)
        {
            error = "Ways per Channel must be between 1 and 8.";
            return false;
        }
    }
    if (std::accumulate(ways.begin(), ways.end(), 0) > kMaxLayoutOutputs)
    {
        error = "This configuration exceeds the 16-output application limit.";
        return false;
    }
    return true;
}

int firstFreePhysicalOutput(const AppSettings& settings)
{
    // Only the first outputCount outputs count as used; clamping keeps the iterator inside the
    // array for any count. Example: used physical channels 1, 2 and 4 give 3.
    const auto used = settings.outputs.begin() + std::clamp(settings.outputCount, 0, kMaxOutputs);
    for (int channel = kMinPhysicalChannel; channel <= kMaxPhysicalChannel; ++channel)
        if (std::none_of(settings.outputs.begin(), used, [channel](const OutputSettings& o) { return o.physicalChannel == channel; }))
            return channel;
    return kMinPhysicalChannel;
}

AppSettings makeDefaultSettings(const std::string& configuration, const std::vector<int>& waysPerChannel)
{
    AppSettings settings;

    auto name = normalizedSpeakerConfiguration(configuration);
    // A legacy name overrides the caller's list: "3way-stereo" yields {3, 3} whatever
    // waysPerChannel holds.
    std::vector<int> ways = legacyLayoutWays(configuration);
    if (ways.empty())
        ways = waysPerChannel;

    if (ways.empty() && name != "empty")
    {
        if (name == "mono")
            ways = { 1 };
        else if (name == "custom")
            ways = { 1, 1, 1, 1 };
        else
            ways = { 2, 2 };
    }

    std::string ignored;
    // The error text is not needed because any invalid layout falls back to stereo two-way, so the
    // result is always a valid layout.
    if (! isValidSpeakerLayout(name, ways, ignored))
    {
        name = "stereo";
        ways = { 2, 2 };
    }

    settings.speakerConfiguration = name;
    settings.inputCount = static_cast<int>(ways.size());
    // Entries past inputCount stay 0.
    settings.waysPerChannel.fill(0);
    std::copy(ways.begin(), ways.end(), settings.waysPerChannel.begin());
    settings.outputCount = std::accumulate(ways.begin(), ways.end(), 0);

    // Every input slot, used or not, maps to physical channel i + 1.
    for (int i = 0; i < kMaxInputs; ++i)
        settings.inputs[static_cast<size_t>(i)].physicalChannel = i + 1;

    // Outputs are handed to inputs consecutively: ways {2, 3} give outputs 0 and 1 to input 0, and
    // 2 to 4 to input 1. The validated total keeps `next` within 16.
    int next = 0;
    for (int i = 0; i < settings.inputCount; ++i)
        for (int w = 0; w < ways[static_cast<size_t>(i)]; ++w)
            settings.outputs[static_cast<size_t>(next++)].inputIndex = i;

    // All 16 outputs are reset with physical channel j + 1 and one enabled EQ band; slots past
    // outputCount get inputIndex -1.
    for (int j = 0; j < kMaxOutputs; ++j)
    {
        auto& output = settings.outputs[static_cast<size_t>(j)];
        output.physicalChannel = j + 1;
        output.eqBandCount = 1;
        output.eq = EqBands {};
        output.eq[0].enabled = true;
        if (j >= settings.outputCount)
            output.inputIndex = -1;
    }

    int waysBefore = 0;
    for (int i = 0; i < settings.inputCount; ++i)
    {
        const int w = ways[static_cast<size_t>(i)];
        // Outputs sit 116 apart from y 76, and each input is centred on its own outputs. Ways {2,
        // 3}: input 0 at 134 (between 76 and 192), input 1 at 424 (between 308 and 540).
        settings.nodes.push_back(makeChannelNode(CanvasNodeKind::input, i, 72.0, 76.0 + 116.0 * waysBefore + 58.0 * (w - 1)));
        waysBefore += w;
    }
    for (int j = 0; j < settings.outputCount; ++j)
        settings.nodes.push_back(makeChannelNode(CanvasNodeKind::output, j, 760.0, 76.0 + 116.0 * j));
    for (int j = 0; j < settings.outputCount; ++j)
    {
        const int source = settings.outputs[static_cast<size_t>(j)].inputIndex;
        if (source < 0)
            continue;
        CanvasConnectionSettings connection;
        connection.id = "connection" + std::to_string(j + 1);
        // Endpoints use the same 1-based ids as makeChannelNode, so output j links "in<source+1>"
        // to "out<j+1>".
        connection.source = "in" + std::to_string(source + 1);
        connection.target = "out" + std::to_string(j + 1);
        settings.connections.push_back(connection);
    }
    return settings;
}

CanvasNodeSettings makeChannelNode(CanvasNodeKind kind, int index, double x, double y)
{
    CanvasNodeSettings node;
    // Ids are 1-based: input index 0 is "in1".
    node.id = (kind == CanvasNodeKind::input ? "in" : "out") + std::to_string(index + 1);
    node.kind = static_cast<int>(kind);
    node.channelIndex = index;
    node.x = x;
    node.y = y;
    return node;
}

std::string canvasSubmoduleInputEndpoint(const std::string& subsystemId, const std::string& portId)
{
    // Yields "@subsystem/<subsystemId>/input/<portId>" with both ids inserted as they are.
    return "@subsystem/" + subsystemId + "/input/" + portId;
}

std::string canvasSubmoduleOutputEndpoint(const std::string& subsystemId, const std::string& portId)
{
    return "@subsystem/" + subsystemId + "/output/" + portId;
}

const CanvasNodeSettings* findCanvasNode(const AppSettings& settings, const std::string& id)
{
    // Returns the first node with that id; the pointer goes stale once `nodes` is changed.
    const auto it = std::find_if(settings.nodes.begin(), settings.nodes.end(), [&](const auto& n) { return n.id == id; });
    return it == settings.nodes.end() ? nullptr : &*it;
}

CanvasNodeSettings* findCanvasNode(AppSettings& settings, const std::string& id)
{
    // Reuses the const search; the const_cast only removes the const that std::as_const added to a
    // non-const object.
    return const_cast<CanvasNodeSettings*>(findCanvasNode(std::as_const(settings), id));
}

const CanvasSubmoduleSettings* findCanvasSubmodule(const AppSettings& settings, const std::string& id)
{
    // First submodule with that id, or null.
    const auto it = std::find_if(settings.submodules.begin(), settings.submodules.end(), [&](const auto& s) { return s.id == id; });
    return it == settings.submodules.end() ? nullptr : &*it;
}

} // namespace speaker
