// The audio callback: the canvas graph, the channel path, fades, meters, load
// figures and the safety stops it can detect. Runs on the audio thread; takes no
// lock and allocates nothing.

#include "engine/AudioEngineImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace speaker
{
namespace
{
// Integer codes of the processor kinds, compared with each node's atomically stored kind. The
// default branch of processBlock subtracts kAdd from an arithmetic kind to form the
// ArithmeticProcessor operation, so that enum has to follow the order of these kinds from add
// onward.
constexpr int kGain = static_cast<int>(ProcessingModuleKind::gain);
constexpr int kIir = static_cast<int>(ProcessingModuleKind::iirFilter);
constexpr int kDelay = static_cast<int>(ProcessingModuleKind::delay);
constexpr int kFir = static_cast<int>(ProcessingModuleKind::firFilter);
constexpr int kPeaking = static_cast<int>(ProcessingModuleKind::peakingFilter);
constexpr int kHighShelf = static_cast<int>(ProcessingModuleKind::highShelvingFilter);
constexpr int kLowShelf = static_cast<int>(ProcessingModuleKind::lowShelvingFilter);
constexpr int kLowPass = static_cast<int>(ProcessingModuleKind::lowPassFilter);
constexpr int kHighPass = static_cast<int>(ProcessingModuleKind::highPassFilter);
constexpr int kAdd = static_cast<int>(ProcessingModuleKind::add);

// The node kinds renderGraph dispatches on; a node whose kind matches none of the three is skipped
// without touching its buffer or hasSignal.
constexpr int kInputNode = static_cast<int>(CanvasNodeKind::input);
constexpr int kOutputNode = static_cast<int>(CanvasNodeKind::output);
constexpr int kProcessorNode = static_cast<int>(CanvasNodeKind::processor);

// Loads named relaxed read a single value with no ordering against other fields. The revision
// loads in processBlock use acquire instead, so a band's parameters are read after the revision
// that announces them.
constexpr auto relaxed = std::memory_order_relaxed;

// Zeroes n samples. Used for device channels and node buffers that must carry silence rather than
// whatever the previous block left in them.
void clear(float* buffer, int n) noexcept
{
    juce::FloatVectorOperations::clear(buffer, n);
}

// Outputs that share a device channel add up; the sum stays within full scale.
// The guard has let only finite samples through.
void addClamped(float* device, const float* buffer, int n) noexcept
{
    // k is shared by the SIMD loop and the scalar loop, so the scalar loop finishes the 0–3
    // samples left over. For n = 10, the vector loop runs at k = 0 and 4, and the scalar loop
    // handles 8 and 9. Without SSE2, the scalar loop does all of them.
    int k = 0;
#if defined(__SSE2__)
    // Max and then min clamp every lane to [-1, 1]; the unaligned load and store forms accept
    // device pointers at any alignment.
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
    for (; k + 4 <= n; k += 4)
    {
        const __m128 sum = _mm_add_ps(_mm_loadu_ps(device + k), _mm_loadu_ps(buffer + k));
        _mm_storeu_ps(device + k, _mm_min_ps(_mm_max_ps(sum, low), high));
    }
#endif
    for (; k < n; ++k)
        device[k] = std::clamp(device[k] + buffer[k], -1.0f, 1.0f);
}

// Scoped counter: it increments when processCallback starts and decrements on every return path,
// early returns included, so the count is nonzero exactly while a callback body runs.
struct CallbacksInFlight
{
    explicit CallbacksInFlight(std::atomic<int>& c) noexcept : count(c) { count.fetch_add(1); }
    ~CallbacksInFlight() { count.fetch_sub(1); }
    std::atomic<int>& count;
};
} // namespace

// An installed clock takes precedence. Otherwise, on a device without a hardware deadline it uses
// the calling thread's CPU time, which excludes time the thread spent descheduled. In every other
// case it uses monotonic wall time.
double AudioEngine::Impl::now(bool threadCpuTime) const noexcept
{
    if (auto* c = clock.load(std::memory_order_acquire))
        return c->nowSeconds();
    if (threadCpuTime)
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1.0e-9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stops at once, with no fade: clearing stopping and running skips the fade-out that advanceRamps
// would finish, and both mutes are raised. The compare-exchange from 0 keeps the first reason, so
// a later trip while a reason is recorded leaves it unchanged.
void AudioEngine::Impl::tripSafetyStop(int code) noexcept
{
    stopping.store(false);
    running.store(false);
    safetyMute.store(true);
    masterMute.store(true);
    int expected = 0;
    safetyStopReason.compare_exchange_strong(expected, code);
}

// isReset avoids resetting the meter's internal state again when nothing was measured since the
// last reset, which matters because suspended blocks reset every meter each time. The published
// mirror values are zeroed regardless.
void AudioEngine::Impl::resetMeter(ChannelMeter& m) noexcept
{
    if (! m.isReset)
    {
        m.meter.reset();
        m.isReset = true;
    }
    m.mirror.peakLevel.store(0.0, relaxed);
    m.mirror.rmsLevel.store(0.0, relaxed);
    m.mirror.clip.store(false, relaxed);
}

void AudioEngine::Impl::resetAllMeters() noexcept
{
    for (auto& m : inputMeters)
        resetMeter(m);
    for (auto& m : outputMeters)
        resetMeter(m);
}

// A reset asked for through the mirror is honoured before this block is measured. The block's
// peak, RMS and clip state are then published for readers on other threads.
void AudioEngine::Impl::updateMeter(ChannelMeter& m, const float* samples, int n) noexcept
{
    if (m.mirror.resetRequested.exchange(false, relaxed))
        m.isReset = false, resetMeter(m);
    m.meter.process(samples, n);
    m.isReset = false;
    m.mirror.peakLevel.store(m.meter.getPeakLevel(), relaxed);
    m.mirror.rmsLevel.store(m.meter.getRmsLevel(), relaxed);
    m.mirror.clip.store(m.meter.isClipping(), relaxed);
}

// The stages run in a fixed order. Each stage that returns false ends the block; because the
// outputs were silenced first, and the guard and load stages silence them again, the device
// carries no partial graph output.
void AudioEngine::Impl::processCallback(const float* const* in, int numIn, float* const* out, int numOut, int n) noexcept
{
    // Silence first, so every early return leaves the device quiet.
    silenceDevice(out, numOut, n);
    // Counted before anything else, so the in-flight count also covers blocks that graphMayRender
    // turns away.
    const CallbacksInFlight inFlight(callbacksInFlight);
    callbackCount.fetch_add(1, relaxed);
    lastCallbackThread.store(std::this_thread::get_id(), relaxed);
    if (! graphMayRender(n))
        return;

    CallbackBlock block = beginBlock(in, numIn, out, numOut, n);
    findSolos(block);
    if (! readComputerAudio(block))
        return;
    if (! renderGraph(block))
        return;
    if (! measureLoad(block))
        return;
    advanceRamps(block);
}

void AudioEngine::Impl::silenceDevice(float* const* out, int numOut, int n) noexcept
{
    for (int c = 0; c < numOut; ++c)
        if (out[c] != nullptr)
            clear(out[c], n);
}

// While stopped, the meters are cleared only on the first block of the stop, through the exchange.
// While suspended or faded, they are cleared on every block. An empty block returns without a
// stop, but a block longer than the scratch buffers trips one, because every node buffer holds
// only scratchLength samples.
bool AudioEngine::Impl::graphMayRender(int n) noexcept
{
    if (! running.load())
    {
        if (! metersClearedWhileStopped.exchange(true))
            resetAllMeters();
        return false;
    }

    // Re-armed here, so that the next stop clears the meters once again.
    metersClearedWhileStopped.store(false);
    if (graphSuspended.load() || graphFaded.load())
    {
        resetAllMeters();
        return false;
    }

    if (n <= 0)
        return false;
    if (! prepared.load() || n > scratchLength)
    {
        tripSafetyStop(safetyStopUnsupportedFormat);
        resetAllMeters();
        return false;
    }
    return true;
}

CallbackBlock AudioEngine::Impl::beginBlock(const float* const* in, int numIn, float* const* out, int numOut,
                                            int n) noexcept
{
    CallbackBlock b;
    b.in = in;
    b.numIn = numIn;
    b.out = out;
    b.numOut = numOut;
    b.n = n;

    b.noHardwareDeadline = noHardwareDeadline.load(relaxed);
    // Taken here so that the elapsed time measureLoad computes covers solos, capture reading and
    // the whole graph.
    b.startTime = now(b.noHardwareDeadline);
    b.fs = sampleRate.load(relaxed);

    // Where the run and mutation ramps will stand at the end of this block.
    b.isStopping = stopping.load();
    b.fadeRequested = graphFadeRequest.load();
    // Per-sample ramp steps: the run fade lasts 10 ms when stopping and 20 ms when starting, the
    // graph fade 5 ms, and the channel fade 20 ms. At 48 kHz a stop steps by 1/480, so a
    // 256-sample block lowers the run ramp by about 0.533, and a ramp at 1 reaches 0 in the second
    // block.
    b.runStep = static_cast<float>(1.0 / ((b.isStopping ? 0.01 : 0.02) * b.fs));
    b.graphStep = static_cast<float>(1.0 / (0.005 * b.fs));
    b.channelStep = static_cast<float>(1.0 / (0.02 * b.fs));
    const float blockLength = static_cast<float>(n);
    // These end values are what advanceRamps stores. renderOutputNode recomputes the same straight
    // line per sample from the block-start values, so the ramps continue without a jump across
    // blocks.
    b.runFadeEnd = b.isStopping ? std::max(runRamp - b.runStep * blockLength, 0.0f)
                                : std::min(runRamp + b.runStep * blockLength, 1.0f);
    b.graphFadeEnd = b.fadeRequested ? std::max(mutationRamp - b.graphStep * blockLength, 0.0f)
                                     : std::min(mutationRamp + b.graphStep * blockLength, 1.0f);

    // Clamped to the array sizes, so a count outside range can never index past inputs, outputs or
    // executionOrder.
    b.numInputs = std::clamp(inputCount.load(relaxed), 0, kMaxInputs);
    b.numOutputs = std::clamp(outputCount.load(relaxed), 0, kMaxOutputs);
    b.orderLength = std::clamp(executionOrderLength.load(relaxed), 0, kNodeSlots);

    // A safety mute silences every output exactly as the master mute does.
    b.masterMuted = masterMute.load(relaxed) || safetyMute.load(relaxed);
    b.masterVolumeDb = masterVolumeDb.load(relaxed);
    return b;
}

// Solo counts only on channels that a node of the graph uses.
void AudioEngine::Impl::findSolos(CallbackBlock& b) noexcept
{
    // Two passes. The first marks the input and output channels that valid nodes in execution
    // order reference, skipping bad slots as renderGraph does. The second ORs together the solo
    // flags of only those channels.
    std::array<bool, kMaxInputs> inputUsed {};
    std::array<bool, kMaxOutputs> outputUsed {};
    for (int i = 0; i < b.orderLength; ++i)
    {
        const int slot = executionOrder[static_cast<size_t>(i)].load(relaxed);
        if (slot < 0 || slot >= kNodeSlots)
            continue;
        const auto& node = nodes[static_cast<size_t>(slot)];
        if (! node.valid.load(relaxed))
            continue;
        const int kind = node.kind.load(relaxed);
        const int channel = node.channelIndex.load(relaxed);
        if (kind == kInputNode && channel >= 0 && channel < b.numInputs)
            inputUsed[static_cast<size_t>(channel)] = true;
        else if (kind == kOutputNode && channel >= 0 && channel < b.numOutputs)
            outputUsed[static_cast<size_t>(channel)] = true;
    }
    b.anyInputSolo = false;
    b.anyOutputSolo = false;
    for (int i = 0; i < b.numInputs; ++i)
        b.anyInputSolo = b.anyInputSolo || (inputUsed[static_cast<size_t>(i)] && inputs[static_cast<size_t>(i)].solo.load(relaxed));
    for (int i = 0; i < b.numOutputs; ++i)
        b.anyOutputSolo
            = b.anyOutputSolo || (outputUsed[static_cast<size_t>(i)] && outputs[static_cast<size_t>(i)].solo.load(relaxed));
}

// Computer Audio and its watchdog: false when the capture has stalled and the
// engine stopped.
bool AudioEngine::Impl::readComputerAudio(CallbackBlock& b) noexcept
{
    b.useCapture = computerAudioInput.load(relaxed);
    // Left and right halves of one buffer, the right starting at scratchLength, so captureBuffers
    // must hold at least twice scratchLength floats.
    b.captureLeft = captureBuffers.data();
    b.captureRight = captureBuffers.data() + scratchLength;
    b.captureData = false;
    if (! b.useCapture)
        return true;
    // captureData false means the ring gave no usable audio this block; renderInputNode then reads
    // device channels 0 and 1 from the hardware input instead.
    b.captureData = capture.readStereo(b.captureLeft, b.captureRight, b.n);
    // The watchdog counts samples since the capture's callback counter last changed. Before any
    // callback has been seen, an active capture is not counted as stalled; an inactive one
    // accumulates. After the first callback, only movement resets the count. At 48 kHz the limit
    // is 24000 samples, so with 256-sample blocks the 94th block without a capture callback trips
    // the stop.
    const auto counter = capture.callbackCounter();
    const bool moved = counter != lastCaptureCounter;
    if (moved)
    {
        lastCaptureCounter = counter;
        captureSeen = true;
    }
    if (moved || (! captureSeen && capture.isActive()))
        captureStallSamples = 0;
    else
        captureStallSamples += b.n;
    if (static_cast<double>(captureStallSamples) >= b.fs * 0.5)
    {
        captureNeedsRestart.store(true);
        tripSafetyStop(safetyStopCaptureStalled);
        resetAllMeters();
        return false;
    }
    return true;
}

// Every node in execution order; false when an output guard stopped the engine.
bool AudioEngine::Impl::renderGraph(const CallbackBlock& b) noexcept
{
    // Cleared first, so a source that was not rendered earlier in this block reads as no signal
    // rather than as last block's buffer. A node therefore hears only sources placed before it in
    // execution order.
    hasSignal.fill(false);
    for (int i = 0; i < b.orderLength; ++i)
    {
        const int slot = executionOrder[static_cast<size_t>(i)].load(relaxed);
        if (slot < 0 || slot >= kNodeSlots)
            continue;
        const auto& node = nodes[static_cast<size_t>(slot)];
        if (! node.valid.load(relaxed))
            continue;
        const int kind = node.kind.load(relaxed);
        if (kind == kInputNode)
            renderInputNode(b, slot, node);
        else if (kind == kProcessorNode)
            renderProcessorNode(b, slot, node);
        else if (kind == kOutputNode && ! renderOutputNode(b, slot, node))
            return false;
    }
    return true;
}

void AudioEngine::Impl::renderInputNode(const CallbackBlock& b, int slot, const RuntimeNode& node) noexcept
{
    const int n = b.n;
    float* buffer = nodeBuffer(slot);
    const int channel = node.channelIndex.load(relaxed);
    // An out-of-range channel gives a silent buffer and leaves hasSignal false, so downstream
    // nodes see no signal.
    if (channel < 0 || channel >= b.numInputs)
    {
        clear(buffer, n);
        return;
    }
    const auto index = static_cast<size_t>(channel);
    auto& input = inputs[index];
    const int deviceChannel = input.deviceChannel.load(relaxed);
    const float* source = nullptr;
    // Capture replaces only device channels 0 and 1, and only in blocks where it delivered audio;
    // other device channels still come from the hardware input.
    if (b.useCapture && b.captureData && (deviceChannel == 0 || deviceChannel == 1))
        source = deviceChannel == 0 ? b.captureLeft : b.captureRight;
    else if (deviceChannel >= 0 && deviceChannel < b.numIn)
        source = b.in[deviceChannel];
    if (source == nullptr)
    {
        clear(buffer, n);
        resetMeter(inputMeters[index]);
        // Resetting the fade makes the channel fade in over 20 ms when its source returns, instead
        // of starting at full level.
        inputFades[index] = 0.0f;
        return;
    }
    auto& gain = inputGains[index];
    // Parameters are set on every block, so volume changes reach the gain. Metering happens after
    // the gain but before mute and solo, so the meter still shows the level of a muted channel.
    gain.setParams(b.fs, input.volumeDb.load(relaxed), false, false);
    gain.processBlock(source, buffer, static_cast<unsigned>(n));
    updateMeter(inputMeters[index], buffer, n);
    const bool silent = input.mute.load(relaxed) || (b.anyInputSolo && ! input.solo.load(relaxed));
    float& fade = inputFades[index];
    if (silent)
    {
        fade = 0.0f;
        clear(buffer, n);
    }
    else
    {
        // Locals: the buffer's stores could otherwise alias the block's figures.
        const float channelStep = b.channelStep;
        float level = fade;
        // At 48 kHz channelStep is 1/960. From 0, a 256-sample block ends at about 0.267, and the
        // ramp reaches 1 during the fourth block. Once it reaches 1 inside a block, min holds it
        // at 1 for the remaining samples.
        const int fading = level >= 1.0f ? 0 : n; // faded in: every factor is exactly 1
        for (int k = 0; k < fading; ++k)
        {
            level = std::min(level + channelStep, 1.0f);
            buffer[k] *= level;
        }
        fade = level;
    }
    // A muted channel is still marked as carrying signal, so downstream nodes process its zeros
    // and keep running.
    hasSignal[static_cast<size_t>(slot)] = true;
}

void AudioEngine::Impl::renderProcessorNode(const CallbackBlock& b, int slot, const RuntimeNode& node) noexcept
{
    float* buffer = nodeBuffer(slot);
    const int sourceA = node.sourceA.load(relaxed);
    const bool aSignal = sourceA >= 0 && sourceA < kNodeSlots && hasSignal[static_cast<size_t>(sourceA)];
    const int processorKind = node.processorKind.load(relaxed);
    // Arithmetic kinds run even without sourceA, because processBlock fetches both of their inputs
    // itself. Any other kind without input leaves hasSignal false.
    if (! aSignal && ! isMathModuleKind(processorKind))
    {
        clear(buffer, b.n);
        return;
    }
    const float* source = aSignal ? nodeBuffer(sourceA) : nullptr;
    // With no source, the buffer is zeroed here, and processBlock reads that zeroed buffer as its
    // input.
    if (source == nullptr)
        clear(buffer, b.n);
    processBlock(slot, node, source, buffer, b.n, b.fs);
    hasSignal[static_cast<size_t>(slot)] = true;
}

// False when the output guard tripped a safety stop.
bool AudioEngine::Impl::renderOutputNode(const CallbackBlock& b, int slot, const RuntimeNode& node) noexcept
{
    const int n = b.n;
    float* buffer = nodeBuffer(slot);
    const int channel = node.channelIndex.load(relaxed);
    const int sourceA = node.sourceA.load(relaxed);
    const bool aSignal = sourceA >= 0 && sourceA < kNodeSlots && hasSignal[static_cast<size_t>(sourceA)];
    if (! aSignal)
    {
        // With no signal, the output's buffer is zeroed and its meter cleared, and nothing is
        // added to the device.
        clear(buffer, n);
        if (channel >= 0 && channel < b.numOutputs)
            resetMeter(outputMeters[static_cast<size_t>(channel)]);
        return true;
    }
    const float* source = nodeBuffer(sourceA);
    const auto index = static_cast<size_t>(channel);
    const int deviceChannel = channel >= 0 && channel < b.numOutputs ? outputs[index].deviceChannel.load(relaxed) : -1;
    // An Output's buffer is its own scratch: no node reads it, so one without
    // a device channel has nothing to do.
    if (deviceChannel < 0 || deviceChannel >= b.numOut || b.out[deviceChannel] == nullptr)
    {
        if (channel >= 0 && channel < b.numOutputs)
            resetMeter(outputMeters[index]);
        return true;
    }
    auto& output = outputs[index];
    auto& gain = outputGains[index];
    // The master volume in dB adds to the channel's volume, so the two gains multiply.
    gain.setParams(b.fs, output.volumeDb.load(relaxed) + b.masterVolumeDb, false, false);

    const bool silent = output.mute.load(relaxed) || (b.anyOutputSolo && ! output.solo.load(relaxed)) || b.masterMuted;
    // Locals: the buffer's stores could otherwise alias the ramps and steps.
    const bool isStopping = b.isStopping, fadeRequested = b.fadeRequested;
    const float channelStep = b.channelStep, runStep = b.runStep, graphStep = b.graphStep;
    const float runStart = runRamp, graphStart = mutationRamp;
    float& fade = outputFades[index];
    // Nothing fading: every factor of the fade below is exactly 1.
    const bool steady = fade >= 1.0f && ! isStopping && runStart >= 1.0f && ! fadeRequested && graphStart >= 1.0f;
    // At unity the gain would only copy: the source is read where it is, unless a fade scales it.
    const bool unity = ! gain.isRamping() && gain.getCurrentGain() == 1.0f && (silent || steady);
    const float* signal = unity ? source : buffer;
    if (! unity)
        gain.processBlock(source, buffer, static_cast<unsigned>(n));

    // The guard checks every output that has a device channel, even a silent one. A result of 1
    // reports non-finite samples, and any other nonzero result reports sustained DC. All device
    // channels are then silenced, including what earlier outputs added this block.
    const int guard = outputGuards[index].process(signal, n);
    if (guard != 0)
    {
        silenceDevice(b.out, b.numOut, n);
        resetAllMeters();
        tripSafetyStop(guard == 1 ? safetyStopNonFiniteOutput : safetyStopSustainedDc);
        return false;
    }
    // The meter reads the signal before the fade, so it shows the level during fades.
    updateMeter(outputMeters[index], signal, n);

    if (silent)
        fade = 0.0f;
    else
    {
        float level = fade;
        // Each sample gets the channel fade times the run ramp times the mutation ramp. The last
        // two use the block-start values plus k + 1 steps, the same formula beginBlock used, so at
        // k = n − 1 they equal runFadeEnd and graphFadeEnd. While stopping at 48 kHz from 1, the
        // first sample gets 1 − 1/480.
        const int fading = steady ? 0 : n;
        for (int k = 0; k < fading; ++k)
        {
            const float step = static_cast<float>(k + 1);
            level = std::min(level + channelStep, 1.0f);
            const float runGain = isStopping ? std::max(runStart - runStep * step, 0.0f)
                                             : std::min(runStart + runStep * step, 1.0f);
            const float graphGain = fadeRequested ? std::max(graphStart - graphStep * step, 0.0f)
                                                  : std::min(graphStart + graphStep * step, 1.0f);
            buffer[k] *= level * runGain * graphGain;
        }
        fade = level;
        // Outputs mapped to the same device channel add up here. A silent output adds nothing and
        // leaves the other outputs' sum untouched.
        addClamped(b.out[deviceChannel], signal, n);
    }
    hasSignal[static_cast<size_t>(slot)] = true;
    return true;
}

// Callback time and smoothed load; false when a late block stopped the engine:
// any late block on a real device, a sustained overload on a simulated one.
bool AudioEngine::Impl::measureLoad(const CallbackBlock& b) noexcept
{
    const double elapsed = now(b.noHardwareDeadline) - b.startTime;
    callbackTimeMs.store(elapsed * 1000.0, relaxed);
    // For 256 samples at 48 kHz the block lasts about 5.33 ms; an elapsed time of 2.67 ms gives an
    // instant load of 50 %.
    const double duration = b.n / b.fs;
    const double instantLoad = elapsed / duration * 100.0;
    const bool late = elapsed >= duration;
    if (late)
        deadlineMisses.fetch_add(1, relaxed);

    // On a real device a single late block stops the engine. On a device without a hardware
    // deadline, overloadSustained decides.
    if (b.noHardwareDeadline ? overloadSustained(late, duration) : late)
    {
        silenceDevice(b.out, b.numOut, b.n);
        resetAllMeters();
        dspLoadPercent.store(instantLoad, relaxed);
        tripSafetyStop(safetyStopDeadlineMissed);
        return false;
    }

    const double smoothed = smoothedLoad.load(relaxed);
    // One-pole smoothing with a 0.15 s time constant. For a 5.33 ms block the coefficient is about
    // 0.035, so each block moves the smoothed load about 3.5 % of the way toward the instant load.
    const double updated = smoothed + (1.0 - std::exp(-duration / 0.15)) * (instantLoad - smoothed);
    smoothedLoad.store(updated, relaxed);
    dspLoadPercent.store(updated, relaxed);
    return true;
}

// A real overload makes block after block late; a simulated device's driving
// thread that the machine held up makes one. Several late blocks in a row, or
// more than a quarter of the last second's blocks (a one-pole average with a
// one-second time constant), are an overload.
bool AudioEngine::Impl::overloadSustained(bool late, double blockSeconds) noexcept
{
    constexpr int kLateBlocksInARow = 4;
    constexpr double kLateShareLimit = 0.25;
    // Four late blocks in a row trip the stop at once.
    consecutiveLateBlocks = late ? consecutiveLateBlocks + 1 : 0;
    // The coefficient 1 − exp(−blockSeconds) is close to blockSeconds for short blocks. With 5.33
    // ms blocks that are all late, the share passes 0.25 only after about 54 blocks. The share
    // limit therefore catches intermittent lateness: with every other block late, the share
    // settles near 0.5.
    lateBlockShare += (1.0 - std::exp(-blockSeconds)) * ((late ? 1.0 : 0.0) - lateBlockShare);
    return consecutiveLateBlocks >= kLateBlocksInARow || lateBlockShare > kLateShareLimit;
}

// The run and mutation ramps move to where this block left them; a finished
// fade-out suspends the graph or ends the stop.
void AudioEngine::Impl::advanceRamps(const CallbackBlock& b) noexcept
{
    // Stored after rendering, so the next block's fades start where this block's fades ended.
    runRamp = b.runFadeEnd;
    mutationRamp = b.graphFadeEnd;
    if (b.fadeRequested && b.graphFadeEnd <= 0.0f)
        graphFaded.store(true);
    if (b.isStopping && b.runFadeEnd <= 0.0f)
    {
        // A finished stop zeroes the load figures, so a stopped engine does not keep showing the
        // last block's load.
        stopping.store(false);
        running.store(false);
        dspLoadPercent.store(0.0, relaxed);
        callbackTimeMs.store(0.0, relaxed);
        smoothedLoad.store(0.0, relaxed);
    }
}

// Processors that read their input and write their output in one pass take
// the source directly; the others work on a copy in the node's buffer.
void AudioEngine::Impl::processBlock(int slotIndex, const RuntimeNode& node, const float* source, float* buffer, int n,
                                     double fs) noexcept
{
    auto& slot = slots[static_cast<size_t>(slotIndex)];
    const auto count = static_cast<unsigned>(n);
    const int kind = node.processorKind.load(relaxed);
    const bool bypassed = node.bypassed.load(relaxed);
    if (source == nullptr)
        source = buffer; // cleared by the caller
    // Used by processors that run in place on the buffer; no copy is made when the source already
    // is the buffer.
    const auto copyIn = [&] {
        if (source != buffer)
            std::copy_n(source, n, buffer);
    };

    switch (kind)
    {
        case kGain:
            // Bypass and polarity are passed on every block; the gain reads straight from the
            // source.
            slot.gain.setParams(fs, node.gainDb.load(relaxed), bypassed, node.polarityInverted.load(relaxed));
            slot.gain.processBlock(source, buffer, count);
            break;

        case kIir:
            // A band is re-applied only when its revision differs from the last applied one, so
            // filter settings are not rebuilt on every block. The type is clamped to 0–5, the
            // frequency to at least 0, and Q to at least 1e-6. While bypassed, the bands still
            // update, so un-bypassing uses the current settings.
            for (unsigned b = 0; b < static_cast<unsigned>(kMaxEqBands); ++b)
            {
                const auto& band = node.bands[b];
                const auto revision = band.revision.load(std::memory_order_acquire);
                if (revision == slot.lastBandRevision[b])
                    continue;
                const auto type = static_cast<ParametricEQ::FilterType>(std::clamp(band.type.load(relaxed), 0, 5));
                slot.eq.setBandParams(b, type, std::max(band.frequencyHz.load(relaxed), 0.0),
                                      std::max(band.q.load(relaxed), 0.000001), band.gainDb.load(relaxed));
                slot.eq.setBandEnabled(b, band.enabled.load(relaxed));
                slot.lastBandRevision[b] = revision;
            }
            if (! bypassed)
                slot.eq.processBlock(source, buffer, count);
            else
                copyIn();
            break;

        case kDelay:
        {
            const auto revision = node.delayRevision.load(std::memory_order_acquire);
            if (revision != slot.lastDelayRevision)
            {
                // Microseconds become whole samples: 1000 µs at 48 kHz gives 48 samples, and a
                // negative delay becomes 0. The length and bypass are applied together when the
                // revision changes.
                const double samples = std::round(fs * node.delayUs.load(relaxed) / 1000000.0);
                slot.delay.setParams(static_cast<unsigned>(std::max(samples, 0.0)), bypassed);
                slot.lastDelayRevision = revision;
            }
            copyIn();
            slot.delay.processBlock(buffer, buffer, count);
            break;
        }

        case kFir:
            slot.fir.setBypassed(bypassed);
            slot.fir.processBlock(source, buffer, count);
            break;

        case kPeaking:
        {
            const auto& band = node.bands[0];
            const auto revision = band.revision.load(std::memory_order_acquire);
            if (revision != slot.lastBandRevision[0])
            {
                // Only band 0 drives the peaking filter; its settings follow the band's revision,
                // while bypass is set on every block.
                slot.peaking.setParams(fs, band.frequencyHz.load(relaxed), band.gainDb.load(relaxed), band.q.load(relaxed));
                slot.lastBandRevision[0] = revision;
            }
            slot.peaking.setBypassed(bypassed);
            copyIn();
            slot.peaking.processBlock(buffer, buffer, count);
            break;
        }

        case kHighShelf:
        case kLowShelf:
        {
            const auto& band = node.bands[0];
            const auto revision = band.revision.load(std::memory_order_acquire);
            if (revision != slot.lastBandRevision[0])
            {
                const auto type = kind == kHighShelf ? ShelvingFilterProcessor::Type::High : ShelvingFilterProcessor::Type::Low;
                slot.shelf.setParams(fs, type, node.shelfOrder.load(relaxed), band.frequencyHz.load(relaxed),
                                     band.gainDb.load(relaxed), band.q.load(relaxed));
                slot.lastBandRevision[0] = revision;
            }
            if (bypassed != slot.shelf.isBypassed())
                slot.shelf.setBypassed(bypassed, static_cast<unsigned>(std::max(std::lround(0.005 * fs), 1L)));
            copyIn();
            slot.shelf.processBlock(buffer, buffer, count);
            break;
        }

        case kLowPass:
            // A kind without a filter object passes its input unchanged.
            if (slot.lowPass != nullptr)
                slot.lowPass->processBlock(source, buffer, count);
            else
                copyIn();
            break;

        case kHighPass:
            if (slot.highPass != nullptr)
                slot.highPass->processBlock(source, buffer, count);
            else
                copyIn();
            break;

        default:
            // For arithmetic kinds, the buffer first holds A's copy, or zeros. The processor then
            // gets A and B, each null when that source had no signal this block.
            copyIn(); // an unknown kind passes its input unchanged
            if (isMathModuleKind(kind))
            {
                const int sourceA = node.sourceA.load(relaxed);
                const int sourceB = node.sourceB.load(relaxed);
                const bool aSignal = sourceA >= 0 && sourceA < kNodeSlots && hasSignal[static_cast<size_t>(sourceA)];
                const bool bSignal = sourceB >= 0 && sourceB < kNodeSlots && hasSignal[static_cast<size_t>(sourceB)];
                slot.arithmetic.setParams(static_cast<ArithmeticProcessor::Operation>(kind - kAdd), bypassed,
                                          node.divideFloorDb.load(relaxed), node.divideLimitDb.load(relaxed));
                slot.arithmetic.processBlock(aSignal ? nodeBuffer(sourceA) : nullptr, bSignal ? nodeBuffer(sourceB) : nullptr,
                                             buffer, count);
            }
            break;
    }
}

void AudioEngine::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                   float* const* outputChannelData, int numOutputChannels, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    // Decaying filter tails must not fall into denormal arithmetic.
    const juce::ScopedNoDenormals noDenormals;
    // All work happens in processCallback, which silences the outputs before anything else.
    impl->processCallback(inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
}
} // namespace speaker
