/*
 * Declares the project model: limits and value ranges, kind enums stored as plain ints, and
 * settings structs whose defaulted equality compares every member. AppSettings keeps 16 input and
 * 16 output slots in fixed arrays, with inputCount and outputCount saying how many are in use.
 * Canvas nodes, connections and submodules are vectors linked by string ids. Kinds and filter
 * types are held as ints and turned into names by the functions declared here, which share name
 * tables in AppSettings.cpp.
 */
#pragma once

#include <array>
#include <string>
#include <vector>

namespace speaker
{

// Limits of the project model; every part of the system uses these values.
inline constexpr int kMaxInputs = 16;
inline constexpr int kMaxOutputs = 16;
inline constexpr int kMinPhysicalChannel = 1;
// Physical channels run 1..64; firstFreePhysicalOutput searches this range.
inline constexpr int kMaxPhysicalChannel = 64;
inline constexpr int kMinWaysPerChannel = 1;
inline constexpr int kMaxWaysPerChannel = 8;
// isValidSpeakerLayout checks the sum of ways per channel against this.
inline constexpr int kMaxLayoutOutputs = 16;
inline constexpr int kMaxInsertedModules = 13;
inline constexpr int kMaxEqBands = 16;
inline constexpr int kMaxFirCoefficients = 4096;
// supportedDeviceRate matches device rates against these values.
inline constexpr std::array<int, 3> kFirSampleRates { 44100, 48000, 96000 };

// The supported device rate a rate stands for (within 0.5 Hz), else 0.
inline int supportedDeviceRate(double rateHz) noexcept
{
    // Accepts a rate within 0.5 Hz either side: 47999.7 gives 48000, 44101 gives 0.
    for (const int rate : kFirSampleRates)
        if (rateHz - rate <= 0.5 && rate - rateHz <= 0.5)
            return rate;
    return 0;
}
inline bool isSupportedDeviceRate(double rateHz) noexcept { return supportedDeviceRate(rateHz) != 0; }
inline constexpr int kMaxCanvasNodes = 96;
inline constexpr int kMaxCanvasConnections = 192;
inline constexpr int kMaxCanvasBlocks = 64;
inline constexpr int kMaxSubmodules = 32;
inline constexpr int kMaxSubmodulePortsPerSide = 64;
inline constexpr double kCanvasCoordinateLimit = 100000.0;
// 8388608 bytes is 8 MiB.
inline constexpr int kMaxAnalyzerWorkspaceBytes = 8388608;
inline constexpr int kCurrentSchemaVersion = 3;
inline constexpr int kCurrentCanvasVersion = 6;

// Value ranges shared by the file reader and the parameter setter.
inline constexpr double kMinVolumeDb = -100.0;
inline constexpr double kMaxVolumeDb = 12.0;
inline constexpr double kMinMasterVolumeDb = -100.0;
inline constexpr double kMaxMasterVolumeDb = 0.0;
inline constexpr double kMinGainDb = -100.0;
inline constexpr double kMaxGainDb = 20.0;
// Both delay limits are in microseconds: 50000 is 50 ms, and the parameter limit below is 10 ms.
inline constexpr double kMaxFileDelayUs = 50000.0;
inline constexpr double kMaxParameterDelayUs = 10000.0;
inline constexpr double kMinBandFrequencyHz = 10.0;
inline constexpr double kMaxBandFrequencyHz = 22000.0;
inline constexpr double kMaxPassFilterFrequencyHz = 47904.0;
inline constexpr double kMinPeakingFrequencyHz = 18.0;
inline constexpr double kMinBandGainDb = -20.0;
inline constexpr double kMaxBandGainDb = 20.0;
inline constexpr double kMinBandQ = 0.1;
inline constexpr double kMaxBandQ = 20.0;
inline constexpr double kMinDivideFloorDb = -180.0;
inline constexpr double kMaxDivideFloorDb = -20.0;
inline constexpr double kMinDivideLimitDb = 0.0;
inline constexpr double kMaxDivideLimitDb = 60.0;
inline constexpr int kMaxFilterOrder = 8;
inline constexpr double kDefaultSampleRateHz = 48000.0;

// Values index kModuleKindNames and are held as ints in InsertedModuleSettings::kind, so
// renumbering changes the meaning of stored kinds.
enum class ProcessingModuleKind : int
{
    gain = 0,
    iirFilter = 1,
    delay = 2,
    firFilter = 3,
    peakingFilter = 4,
    highShelvingFilter = 5,
    lowShelvingFilter = 6,
    lowPassFilter = 7,
    highPassFilter = 8,
    add = 9,
    subtract = 10,
    multiply = 11,
    divide = 12,
    // The default kind of a new module, and the name that any too-large kind clamps to.
    empty = 13,
};

// Held as an int in CanvasNodeSettings::kind; makeChannelNode uses input and output.
enum class CanvasNodeKind : int
{
    input = 0,
    output = 1,
    processor = 2,
};

// Indexes kFilterTypeNames; unknown names map back to bypass.
enum class FilterType : int
{
    bypass = 0,
    lowShelf = 1,
    highShelf = 2,
    lowPass2nd = 3,
    highPass2nd = 4,
    peaking = 5,
};

enum class FilterShape : int
{
    butterworth = 0,
    linkwitzRiley = 1,
};

std::string processingModuleKindName(int kind);
inline std::string processingModuleKindName(ProcessingModuleKind kind) { return processingModuleKindName(static_cast<int>(kind)); }
bool processingModuleKindFromName(const std::string& name, int& kind);
// Add, Subtract, Multiply, Divide: the kinds with two inputs. The audio thread
// reads kinds as integers and calls this too.
constexpr bool isMathModuleKind(int kind) noexcept
{
    // Relies on add through divide being numbered consecutively, 9 to 12.
    return kind >= static_cast<int>(ProcessingModuleKind::add) && kind <= static_cast<int>(ProcessingModuleKind::divide);
}

int filterTypeFromName(const std::string& name);
std::string filterTypeName(int type);

std::string filterShapeName(int shape);

// A default band is a disabled 1 kHz peaking band at 0 dB with Q 1.
struct EqBandSettings
{
    bool enabled = false;
    int type = static_cast<int>(FilterType::peaking);
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;

    bool operator==(const EqBandSettings&) const = default;
};

using EqBands = std::array<EqBandSettings, kMaxEqBands>;

inline constexpr const char* kNoFirFileLoaded = "No file loaded";

// A single unit coefficient passes the signal unchanged.
struct FirSettings
{
    bool enabled = true;
    std::string fileName = kNoFirFileLoaded;
    int sampleRateHz = 48000;
    std::vector<float> coefficients { 1.0f };

    bool operator==(const FirSettings&) const = default;
};

EqBands makeDefaultModuleEqBands();

struct InsertedModuleSettings
{
    std::string id;
    int kind = static_cast<int>(ProcessingModuleKind::empty);
    bool bypassed = false;
    double gainDb = 0.0;
    bool polarityInverted = false;
    double delayUs = 0.0;
    FirSettings fir;
    int shelfOrder = 2;
    int lowPassOrder = 2;
    int lowPassShape = static_cast<int>(FilterShape::butterworth);
    int highPassOrder = 2;
    int highPassShape = static_cast<int>(FilterShape::butterworth);
    double divideFloorDb = -120.0;
    double divideLimitDb = 20.0;
    int eqBandCount = 1;
    // A new module starts with its first band enabled, while OutputSettings::eq starts with none.
    EqBands eq = makeDefaultModuleEqBands();

    bool operator==(const InsertedModuleSettings&) const = default;
};

struct InputSettings
{
    int physicalChannel = 1;
    double volumeDb = 0.0;
    bool mute = false;
    bool solo = false;
    FirSettings fir;
    std::vector<std::string> moduleOrder;
    std::vector<InsertedModuleSettings> insertedModules;

    bool operator==(const InputSettings&) const = default;
};

struct OutputSettings
{
    int physicalChannel = 1;
    // Which input feeds this output; makeDefaultSettings sets -1 on unused slots.
    int inputIndex = 0;
    double volumeDb = 0.0;
    bool gainBypassed = false;
    double gainDb = 0.0;
    bool polarityInverted = false;
    bool iirBypassed = false;
    bool delayBypassed = false;
    bool mute = false;
    bool solo = false;
    double delayUs = 0.0;
    int eqBandCount = 1;
    // All bands start disabled; makeDefaultSettings enables the first.
    EqBands eq {};
    std::vector<std::string> moduleOrder;
    std::vector<InsertedModuleSettings> insertedModules;

    bool operator==(const OutputSettings&) const = default;
};

struct CanvasNodeSettings
{
    std::string id;
    int kind = static_cast<int>(CanvasNodeKind::processor);
    // Stays -1 unless makeChannelNode sets a device channel for an input or output node.
    int channelIndex = -1;
    double x = 0.0;
    double y = 0.0;
    InsertedModuleSettings processor;
    bool locked = false;

    bool operator==(const CanvasNodeSettings&) const = default;
};

struct CanvasConnectionSettings
{
    std::string id;
    // In the default project these are node ids such as "in1" and "out1".
    std::string source;
    std::string target;
    std::string sourcePort;
    std::string targetPort;

    bool operator==(const CanvasConnectionSettings&) const = default;
};

struct CanvasSubmodulePortSettings
{
    std::string id;
    std::string name;
    double x = 0.0;
    double y = 0.0;
    std::string nodeId;

    bool operator==(const CanvasSubmodulePortSettings&) const = default;
};

struct CanvasSubmoduleSettings
{
    std::string id;
    std::string name = "Subsystem";
    double x = 0.0;
    double y = 0.0;
    std::vector<std::string> nodeIds;
    std::string parentSubmoduleId;
    std::vector<CanvasSubmodulePortSettings> inputs;
    std::vector<CanvasSubmodulePortSettings> outputs;
    bool locked = false;

    bool operator==(const CanvasSubmoduleSettings&) const = default;
};

struct AppSettings
{
    int schemaVersion = kCurrentSchemaVersion;
    std::string projectName = "Untitled";
    std::string analyzerWorkspace = "{}";
    std::string speakerConfiguration = "stereo";
    // With the waysPerChannel default below, these describe stereo two-way, but a
    // default-constructed AppSettings has no canvas nodes; makeDefaultSettings adds them.
    int inputCount = 2;
    int outputCount = 4;
    std::array<int, kMaxInputs> waysPerChannel { 2, 2 };
    // New settings start with the master muted.
    bool masterMute = true;
    double masterVolumeDb = 0.0;
    // Always 16 slots; only the first inputCount and outputCount are in use.
    std::array<InputSettings, kMaxInputs> inputs {};
    std::array<OutputSettings, kMaxOutputs> outputs {};
    std::vector<CanvasNodeSettings> nodes;
    std::vector<CanvasConnectionSettings> connections;
    std::vector<CanvasSubmoduleSettings> submodules;

    bool operator==(const AppSettings&) const = default;
};

std::string normalizedSpeakerConfiguration(const std::string& name);
// The ways per channel a named legacy layout ("2way-mono", "2way-stereo",
// "3way-stereo") stands for; empty for any other name.
std::vector<int> legacyLayoutWays(const std::string& configuration);
bool isValidSpeakerLayout(const std::string& configuration, const std::vector<int>& waysPerChannel, std::string& error);
// Always returns a valid layout, falling back to stereo two-way when the request is invalid.
AppSettings makeDefaultSettings(const std::string& configuration, const std::vector<int>& waysPerChannel);

// The physical output for a new Output: the lowest one that none of the
// outputs in use drives, so that a new way never lands on another way's
// amplifier channel. With every channel taken (not possible with 16 outputs
// and 64 channels) the lowest one; the page then marks the shared output.
int firstFreePhysicalOutput(const AppSettings& settings);

// An Input or Output node for device channel `index`, named "in1"/"out1" and so on.
CanvasNodeSettings makeChannelNode(CanvasNodeKind kind, int index, double x, double y);

// Build "@subsystem/<id>/input/<port>" and "@subsystem/<id>/output/<port>" strings.
std::string canvasSubmoduleInputEndpoint(const std::string& subsystemId, const std::string& portId);
std::string canvasSubmoduleOutputEndpoint(const std::string& subsystemId, const std::string& portId);

// Node lookups used by the reader, the validator and the editors.
const CanvasNodeSettings* findCanvasNode(const AppSettings& settings, const std::string& id);
CanvasNodeSettings* findCanvasNode(AppSettings& settings, const std::string& id);
const CanvasSubmoduleSettings* findCanvasSubmodule(const AppSettings& settings, const std::string& id);

} // namespace speaker
