#pragma once

// The engine's private state, shared by the files of the engine only.

#include "dsp/ArithmeticProcessor.h"
#include "dsp/CrossoverFilterBank.h"
#include "dsp/FirFilter.h"
#include "dsp/Gain.h"
#include "dsp/MeterProcessor.h"
#include "dsp/OutputSignalGuard.h"
#include "dsp/ParametricEQ.h"
#include "dsp/PeakingFilter.h"
#include "dsp/SampleDelay.h"
#include "dsp/ShelvingFilterProcessor.h"
#include "engine/AudioEngine.h"
#include "engine/ComputerAudioCapture.h"
#include "model/CanvasGraph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace speaker
{
inline constexpr int kNodeSlots = kMaxCanvasNodes;
inline constexpr int kMinDeviceBuffer = 32;
inline constexpr int kMaxDeviceBuffer = 1024;
inline constexpr int kMinScratchLength = 1024;

struct RuntimeBand
{
    std::atomic<bool> enabled { false };
    std::atomic<int> type { 0 };
    std::atomic<double> frequencyHz { 1000.0 };
    std::atomic<double> gainDb { 0.0 };
    std::atomic<double> q { 1.0 };
    std::atomic<std::int64_t> revision { 0 };
};

// Every field is an atomic so that publishing while audio runs is well defined;
// structural fields only change while the graph is suspended.
struct RuntimeNode
{
    std::atomic<bool> valid { false };
    std::atomic<int> kind { 0 };
    std::atomic<int> channelIndex { -1 };
    std::atomic<int> sourceA { -1 };
    std::atomic<int> sourceB { -1 };
    std::atomic<bool> configured { false };
    std::atomic<int> processorKind { static_cast<int>(ProcessingModuleKind::empty) };
    std::atomic<bool> bypassed { false };
    std::atomic<double> gainDb { 0.0 };
    std::atomic<bool> polarityInverted { false };
    std::atomic<double> delayUs { 0.0 };
    std::atomic<std::int64_t> delayRevision { 0 };
    std::atomic<int> shelfOrder { 2 };
    std::atomic<int> lowPassOrder { 2 };
    std::atomic<int> lowPassShape { 0 };
    std::atomic<int> highPassOrder { 2 };
    std::atomic<int> highPassShape { 0 };
    std::atomic<double> divideFloorDb { -120.0 };
    std::atomic<double> divideLimitDb { 20.0 };
    std::array<RuntimeBand, kMaxEqBands> bands;
};

struct RuntimeChannel
{
    std::atomic<int> deviceChannel { 0 };
    std::atomic<double> volumeDb { 0.0 };
    std::atomic<bool> mute { false };
    std::atomic<bool> solo { false };
    // Fixed output stages: raised by direct parameter edits.
    std::atomic<std::int64_t> delayRevision { 0 };
    std::array<std::atomic<std::int64_t>, kMaxEqBands> bandRevisions {};
};

// What copyCanvasSelection leaves for pasteCanvasSelection.
struct CanvasClipboard
{
    std::vector<CanvasNodeSettings> nodes;
    std::vector<CanvasConnectionSettings> connections;
    std::vector<CanvasSubmoduleSettings> submodules;
    std::vector<std::string> rootIds;
    double originX = 0.0;
    double originY = 0.0;
};

// One node slot's processors; a slot uses the one of its Block kind.
struct SlotProcessors
{
    FirFilter fir;
    ParametricEQ16Band eq;
    PeakingFilter peaking;
    ShelvingFilterProcessor shelf;
    std::unique_ptr<LowPassFilterBank> lowPass;
    std::unique_ptr<HighPassFilterBank> highPass;
    Gain gain;
    SampleDelay delay;
    ArithmeticProcessor arithmetic;
    std::array<std::int64_t, kMaxEqBands> lastBandRevision {};
    std::int64_t lastDelayRevision = 0;
    // Message thread: the processors prepared at the device rate, one bit per
    // SlotProcessor. Only these are reset; the others are prepared before a
    // node of their kind is published into the slot.
    std::uint32_t preparedProcessors = 0;
};

// The processors of a slot that need preparing at the device rate.
enum SlotProcessor : std::uint32_t
{
    slotFir = 1u << 0,
    slotEq = 1u << 1,
    slotPeaking = 1u << 2,
    slotShelf = 1u << 3,
    slotLowPass = 1u << 4,
    slotHighPass = 1u << 5,
    slotDelay = 1u << 6,
    slotArithmetic = 1u << 7,
};

// Meter figures as the message thread reads them: linear, in decibels only
// when read.
struct MeterMirror
{
    std::atomic<double> peakLevel { 0.0 };
    std::atomic<double> rmsLevel { 0.0 };
    std::atomic<bool> clip { false };
    std::atomic<bool> resetRequested { false };
};

struct ChannelMeter
{
    MeterProcessor meter;
    MeterMirror mirror;
    bool isReset = true; // audio thread: skips repeated resets
};

// The nodes that run and their order: Blocks that reach an Output, and every
// Input. The structural step of publishing works from it.
struct RunnableGraph
{
    int nodeCount = 0;
    CanvasGraph graph;
    std::vector<int> order;
};
RunnableGraph runnableGraph(const AppSettings& project);
// True when the two projects publish the same nodes, kinds and wiring, so
// that an edit between them changes values only.
bool sameCanvasStructure(const AppSettings& a, const AppSettings& b);

// What one audio callback reads once at its start and hands to each of its
// steps (audio thread, on its stack).
struct CallbackBlock
{
    const float* const* in = nullptr;
    int numIn = 0;
    float* const* out = nullptr;
    int numOut = 0;
    int n = 0;

    bool noHardwareDeadline = false;
    double startTime = 0.0;
    double fs = 0.0;

    bool isStopping = false;
    bool fadeRequested = false;
    float runStep = 0.0f;
    float graphStep = 0.0f;
    float channelStep = 0.0f;
    float runFadeEnd = 0.0f;
    float graphFadeEnd = 0.0f;

    int numInputs = 0;
    int numOutputs = 0;
    int orderLength = 0;
    bool anyInputSolo = false;
    bool anyOutputSolo = false;

    bool useCapture = false;
    float* captureLeft = nullptr;
    float* captureRight = nullptr;
    bool captureData = false;

    bool masterMuted = false;
    double masterVolumeDb = 0.0;
};

// Who owns what. The message thread owns the project (`settings`, under the
// settings lock), the history (history lock), the clipboards, the snapshot
// cache, the device status (status lock) and every write to the runtime
// mirror (`inputs`, `outputs`, `nodes`, `executionOrder`): it writes values at
// any time and raises their revisions, and structural fields only inside a
// CanvasGraphMutation, while the graph is suspended and no callback is in
// flight. The audio thread only reads the mirror; it alone owns the processors
// (`slots`, gains, meters' processors, guards, fades), the scratch buffers, the
// ramps (`runRamp`, `mutationRamp`), the capture watchdog counters and the
// late-block counters, which the message thread touches only while the device
// is stopped, no callback is in flight or the graph is suspended: only then
// does it make new slots, and it prepares a slot's processor before it
// publishes a Block of that kind into the slot. The one exception is a slot's
// crossover bank, which the message thread reconfigures at any time through
// the bank's own lock-free hand-over.
// Everything else both threads share is an atomic: flags, counts, meter
// mirrors and load figures.
struct AudioEngine::Impl
{
    explicit Impl(AudioEngine& owner);

    AudioEngine& engine;
    juce::AudioDeviceManager* deviceManager = nullptr;

    // Message thread.
    juce::CriticalSection settingsLock;
    juce::CriticalSection mutationLock;
    AppSettings settings;
    std::atomic<std::int64_t> settingsRevision { 0 };
    std::atomic<std::int64_t> analysisRevision { 0 };
    std::atomic<bool> unsavedChanges { false };
    std::atomic<std::int64_t> analyzerWorkspaceRevision { 0 };

    // Clipboards (settings lock): not part of the project, untouched by undo.
    std::vector<InsertedModuleSettings> moduleClipboard;
    CanvasClipboard canvasClipboard;

    // Undo history (history lock; never taken while the settings lock is held).
    juce::CriticalSection historyLock;
    std::deque<AppSettings> undoStack;
    std::deque<AppSettings> redoStack;
    juce::String lastUndoLabel;
    double lastUndoTimeMs = 0.0;
    std::function<double()> historyClock;
    double historyNowMs() const;

    // Per-node and rest-of-project pieces of the last state snapshot (message thread).
    struct StateSnapshotCache;
    std::shared_ptr<StateSnapshotCache> stateCache;

    // Runtime mirror.
    std::array<RuntimeChannel, kMaxInputs> inputs;
    std::array<RuntimeChannel, kMaxOutputs> outputs;
    std::array<RuntimeNode, kNodeSlots> nodes;
    std::array<std::atomic<int>, kNodeSlots> executionOrder {};
    std::atomic<int> executionOrderLength { 0 };

    // Processors. Slots are made up to the highest node index a project has
    // used; room for all of them is reserved at construction, so a new slot
    // never moves the others.
    std::vector<SlotProcessors> slots;
    // Message thread: the rate the slots' processors are prepared at (0 before
    // the device starts).
    double preparedRate = 0.0;
    std::array<Gain, kMaxInputs> inputGains;
    std::array<Gain, kMaxOutputs> outputGains;
    std::array<ChannelMeter, kMaxInputs> inputMeters;
    std::array<ChannelMeter, kMaxOutputs> outputMeters;
    std::array<OutputSignalGuard, kMaxOutputs> outputGuards;
    std::array<float, kMaxInputs> inputFades {};
    std::array<float, kMaxOutputs> outputFades {};
    // Chain FIRs: loaded with the project, never processed by the callback.
    std::array<FirFilter, kMaxInputs> inputOwnFirs;
    std::vector<FirFilter> inputChainFirs { static_cast<size_t>(kMaxInputs * kMaxInsertedModules) };
    std::vector<FirFilter> outputChainFirs { static_cast<size_t>(kMaxOutputs * kMaxInsertedModules) };

    // Scratch.
    int scratchLength = 0;
    // One per slot; a slot's buffer is first written when the slot is made,
    // so the pages of slots no project uses are never touched.
    std::unique_ptr<float[]> nodeBuffers;
    std::vector<float> captureBuffers;
    std::array<bool, kNodeSlots> hasSignal {};
    // Message thread: the rate the meters were prepared at.
    double meterRate = 0.0;
    float* nodeBuffer(int slot) noexcept { return nodeBuffers.get() + static_cast<size_t>(slot) * static_cast<size_t>(scratchLength); }

    ComputerAudioCapture capture;

    // Shared flags and figures.
    std::atomic<bool> computerAudioInput { false };
    std::atomic<bool> running { false };
    std::atomic<bool> metersClearedWhileStopped { false };
    std::atomic<bool> stopping { false };
    float runRamp = 0.0f;
    std::atomic<bool> graphFadeRequest { false };
    std::atomic<bool> graphFaded { false };
    std::atomic<bool> graphSuspended { false };
    float mutationRamp = 1.0f;
    std::atomic<bool> masterMute { true };
    // Set by every safety stop and cleared only when the user turns master mute
    // off: no publish, undo, open or Run can make a tripped output audible.
    std::atomic<bool> safetyMute { false };
    std::atomic<double> masterVolumeDb { 0.0 };
    std::atomic<int> inputCount { 2 };
    std::atomic<int> outputCount { 4 };
    std::atomic<int> callbacksInFlight { 0 };
    // Every callback counts itself and leaves its thread, so that a wait for a
    // fade knows whether callbacks still come to play it.
    std::atomic<std::int64_t> callbackCount { 0 };
    std::atomic<std::thread::id> lastCallbackThread {};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the callback takes no locks");
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> bufferSize { 0 };
    std::atomic<bool> prepared { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<int> safetyStopReason { 0 };
    // A device stop while DSP is stopped, until the device starts again:
    // 1 when master mute was off before it, 2 when it was on.
    std::atomic<int> idleDeviceStop { 0 };
    std::int64_t captureStallSamples = 0;
    std::int64_t lastCaptureCounter = 0;
    bool captureSeen = false;
    std::atomic<bool> captureNeedsRestart { false };
    std::atomic<double> dspLoadPercent { 0.0 };
    std::atomic<double> callbackTimeMs { 0.0 };
    std::atomic<std::int64_t> deadlineMisses { 0 };
    std::atomic<double> smoothedLoad { 0.0 };
    std::atomic<double> lastSampleRate { 0.0 };
    std::atomic<AudioClock*> clock { nullptr };
    // The device is simulated: its callbacks are measured in the audio thread's
    // CPU time, since whoever drives it can be descheduled at any moment, and
    // with no hardware deadline to miss and nothing downstream to protect only
    // a sustained overload stops DSP there, not an isolated late block.
    std::atomic<bool> noHardwareDeadline { false };
    // Audio thread, on a simulated device: late blocks in a row, and the share of
    // late blocks averaged over about a second.
    int consecutiveLateBlocks = 0;
    double lateBlockShare = 0.0;

    // Device status.
    mutable std::mutex statusLock;
    ProcessingStatus status;
    std::string deviceName;
    std::string lastDeviceError;

    // Publishing (message thread, settings lock held). publishSettings is the
    // structural step and rewrites the whole runtime mirror; a parameter edit
    // uses publishParameterValues, which writes only the edited Block's values
    // (nullptr: none reach the audio thread) and raises only the revisions of
    // what changed, then the settings and analysis revisions.
    void publishSettings();
    void publishChannels();
    void publishNodeSlots(const RunnableGraph& graph);
    void publishExecutionOrder(const std::vector<int>& order);
    void publishChannelCounts();
    void publishParameterValues(const CanvasNodeSettings* node);
    // The value step for an edit of any values (settings lock held): channels,
    // master, counts and every Block whose settings differ from `before`.
    // Only for edits that keep the graph's structure (sameCanvasStructure).
    void publishValues(const AppSettings& before);
    void writeBlockValues(int slot, const CanvasNodeSettings& node);
    void configureSlot(int slot, const CanvasNodeSettings& node);
    void suspendCanvasGraphForMutation();
    void resetCanvasProcessingHistory();
    void resetProcessingHistory();
    void resetSlotHistory(SlotProcessors& slot);
    bool prepareFirFilters(const AppSettings& project, std::string& error);
    bool prepareInputInsertedFirs(int input, const std::vector<InsertedModuleSettings>& modules, std::string& error);
    bool prepareOutputInsertedFirs(int output, const std::vector<InsertedModuleSettings>& modules, std::string& error);
    void prepareProcessors(double fs);
    // The slot, made when the project reaches it for the first time.
    SlotProcessors& ensureSlot(int index);
    // The processor that a Block of `processorKind` runs on, prepared at the
    // device rate unless it already is. While no callback can reach the slot.
    void prepareSlot(int index, int processorKind);
    void waitForCallbacks() const;
    // Waits for a fade that callbacks play until `faded` holds: at most 100 ms,
    // and no longer than callbacks keep coming.
    void waitForFade(const std::function<bool()>& faded) const;
    // Structural commit of an edited copy (settings lock held): optional
    // validation, graph mutation, FIR loading when FIR Blocks changed, publish.
    bool commitCanvasCopy(AppSettings& copy, bool validate, bool prepareFirs, std::string& error);
    // In-place edits: the page re-reads the state, nothing is published.
    void markInPlaceEdit();
    // FIR loads without the undo step.
    bool loadFirIntoBlockNow(const std::string& nodeId, const ParsedFirFile& file, std::string& error);
    bool loadFirIntoChainNow(bool isInput, int channel, const std::string& moduleId, const ParsedFirFile& file,
                             std::string& error);

    // Audio thread. The callback's steps, in the order it runs them.
    void processCallback(const float* const* in, int numIn, float* const* out, int numOut, int n) noexcept;
    static void silenceDevice(float* const* out, int numOut, int n) noexcept;
    bool graphMayRender(int n) noexcept;
    CallbackBlock beginBlock(const float* const* in, int numIn, float* const* out, int numOut, int n) noexcept;
    void findSolos(CallbackBlock& block) noexcept;
    bool readComputerAudio(CallbackBlock& block) noexcept;
    bool renderGraph(const CallbackBlock& block) noexcept;
    void renderInputNode(const CallbackBlock& block, int slot, const RuntimeNode& node) noexcept;
    void renderProcessorNode(const CallbackBlock& block, int slot, const RuntimeNode& node) noexcept;
    bool renderOutputNode(const CallbackBlock& block, int slot, const RuntimeNode& node) noexcept;
    bool measureLoad(const CallbackBlock& block) noexcept;
    bool overloadSustained(bool late, double blockSeconds) noexcept;
    void advanceRamps(const CallbackBlock& block) noexcept;
    // source: the node's input A (null: none); the result goes to buffer.
    void processBlock(int slot, const RuntimeNode& node, const float* source, float* buffer, int n, double fs) noexcept;
    void tripSafetyStop(int code) noexcept;
    void resetAllMeters() noexcept;
    void resetMeter(ChannelMeter& meter) noexcept;
    void updateMeter(ChannelMeter& meter, const float* samples, int n) noexcept;
    double now(bool threadCpuTime) const noexcept;

    void setStatus(const std::string& word, const std::string& detail);
};

// RAII scope of a structural edit: fades the graph out, suspends it, and lets it
// fade back in when destroyed.
class CanvasGraphMutation
{
public:
    explicit CanvasGraphMutation(AudioEngine::Impl& impl);
    ~CanvasGraphMutation();
    CanvasGraphMutation(const CanvasGraphMutation&) = delete;
    CanvasGraphMutation& operator=(const CanvasGraphMutation&) = delete;

    bool resetHistory = false;

private:
    AudioEngine::Impl& impl;
    const juce::ScopedLock lock;
};

// Every FIR of a project that must match the device rate, with the placeholder
// rule applied by the callers.
template <typename Settings, typename Fn>
void forEachProjectFir(Settings& project, Fn&& fn)
{
    for (auto& input : project.inputs)
    {
        if (std::find(input.moduleOrder.begin(), input.moduleOrder.end(), "fir") != input.moduleOrder.end())
            fn(input.fir);
        for (auto& module : input.insertedModules)
            if (module.kind == static_cast<int>(ProcessingModuleKind::firFilter))
                fn(module.fir);
    }
    for (auto& output : project.outputs)
        for (auto& module : output.insertedModules)
            if (module.kind == static_cast<int>(ProcessingModuleKind::firFilter))
                fn(module.fir);
    for (auto& node : project.nodes)
        if (node.kind == static_cast<int>(CanvasNodeKind::processor)
            && node.processor.kind == static_cast<int>(ProcessingModuleKind::firFilter))
            fn(node.processor.fir);
}
} // namespace speaker
