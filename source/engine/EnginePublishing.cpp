// Hand-over of the project to the audio thread, graph mutations, history resets
// and the loading of FIR coefficients into the processors. Message thread only.

#include "engine/AudioEngineImpl.h"

#include "model/CanvasGraph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace speaker
{
namespace
{
// Copies the project held in settings into the atomic mirror that the audio callback reads, and
// prepares the processors that mirror points at. publishSettings is the full rebuild: channels,
// then node slots from runnableGraph, then execution order and channel counts, then revision
// bumps. publishValues and publishParameterValues rewrite only Block values, through
// writeBlockValues, whose per-field compare lets band and delay revisions move only on a real
// change. CanvasGraphMutation brackets structural edits: its constructor fades and suspends the
// graph and waits for callbacks to drain, and its destructor can clear processing history before
// lifting the suspension. ensureSlot creates slots lazily, and prepareSlot builds their processors
// per kind, tracked in a bitmask that prepareProcessors clears when it records a new rate.
constexpr auto relaxed = std::memory_order_relaxed;

// A filter the project does not use gives its memory back; one whose
// coefficients did not change keeps its prepared state, so an edit elsewhere
// costs no reload.
bool loadFir(FirFilter& filter, const std::vector<float>* coefficients, std::string& error)
{
    // No coefficients means this position holds no FIR, so the filter drops its state and that
    // still counts as success.
    if (coefficients == nullptr)
    {
        filter.release();
        return true;
    }
    // Comparing the prepared filter's coefficients with the new vector skips setCoefficients when
    // nothing changed.
    if (filter.isPrepared() && filter.getCoefficients() == *coefficients)
        return true;
    // setCoefficients reports bad input as std::invalid_argument. Its message goes into error, and
    // the false return makes every caller below return at the first failure.
    try
    {
        filter.setCoefficients(*coefficients);
        return true;
    }
    catch (const std::invalid_argument& e)
    {
        error = e.what();
        return false;
    }
}

// One-millisecond poll interval shared by both wait loops.
void sleepMs()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

void AudioEngine::Impl::waitForCallbacks() const
{
    // Polls every millisecond until no callback is inside the processing code, with no upper bound
    // on the wait.
    while (callbacksInFlight.load() != 0)
        sleepMs();
}

// A fade plays only while callbacks come. The wait ends early when the last
// callback ran on this very thread (a device its caller drives, and the caller
// is here), or when none has come for four buffer durations and at least
// 50 ms: a device calls every buffer, and the floor leaves room for a driver
// thread that a busy machine holds up.
void AudioEngine::Impl::waitForFade(const std::function<bool()>& faded) const
{
    using Clock = std::chrono::steady_clock;
    const double rate = sampleRate.load();
    const int n = bufferSize.load();
    // One buffer's duration in seconds. At 48000 Hz and 256 samples it is about 5.33 ms, and four
    // buffers are 21.3 ms, so the 0.05 floor wins. An unknown rate or size gives 0 and leaves just
    // the floor.
    const double buffer = rate > 0.0 && n > 0 ? n / rate : 0.0;
    const std::chrono::duration<double> quiet(std::max(4.0 * buffer, 0.05));
    const auto self = std::this_thread::get_id();
    // Starting callback count; quiet time is measured from the last poll at which this count was
    // seen to change.
    auto seen = callbackCount.load();
    auto moved = Clock::now();
    // At most 100 polls of at least 1 ms each. With a 2048-sample buffer at 48000 Hz the quiet
    // limit is about 171 ms, so this cap ends the wait first.
    for (int waited = 0; waited < 100 && ! faded(); ++waited)
    {
        // The last callback ran on the caller's own thread, so no further callback can come while
        // this thread sleeps, and waiting would only run out the cap.
        if (lastCallbackThread.load() == self)
            return;
        sleepMs();
        const auto count = callbackCount.load();
        const auto now = Clock::now();
        // Any callback since the previous poll restarts the quiet timer.
        if (count != seen)
        {
            seen = count;
            moved = now;
        }
        else if (now - moved >= quiet)
            return;
    }
}

// The structural step: the whole runtime mirror from the project.
void AudioEngine::Impl::publishSettings()
{
    publishChannels();
    // The runnable graph is resolved once, so slot wiring and execution order come from the same
    // resolution.
    const RunnableGraph graph = runnableGraph(settings);
    publishNodeSlots(graph);
    // Slots are written before the order that lists them, so an order entry names a slot whose
    // wiring, values and processors are already in place.
    publishExecutionOrder(graph.order);
    publishChannelCounts();
    // Both revisions move on every full publish, so readers of either one learn that the mirror
    // changed.
    analysisRevision.fetch_add(1);
    settingsRevision.fetch_add(1);
}

// Master and channel values. A safety stop that has not been taken yet keeps
// the outputs muted, even when a device restart or an edit publishes in between.
void AudioEngine::Impl::publishChannels()
{
    const auto& project = settings;
    masterMute.store(project.masterMute || safetyStopReason.load() != 0);
    masterVolumeDb.store(project.masterVolumeDb);
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto& source = project.inputs[i];
        // Project channels count from 1 and device channels from 0, so physical channel 1 becomes
        // device index 0, and 0 becomes -1.
        inputs[i].deviceChannel.store(source.physicalChannel - 1, relaxed);
        inputs[i].volumeDb.store(source.volumeDb, relaxed);
        inputs[i].mute.store(source.mute, relaxed);
        inputs[i].solo.store(source.solo, relaxed);
    }
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& source = project.outputs[i];
        outputs[i].deviceChannel.store(source.physicalChannel - 1, relaxed);
        outputs[i].volumeDb.store(source.volumeDb, relaxed);
        outputs[i].mute.store(source.mute, relaxed);
        outputs[i].solo.store(source.solo, relaxed);
    }
}

// Only Blocks that reach an Output run; Inputs always do.
RunnableGraph runnableGraph(const AppSettings& project)
{
    RunnableGraph runnable;
    // Nodes past kNodeSlots are dropped from the runnable graph entirely, because the mirror has
    // no slot for them.
    runnable.nodeCount = std::min(static_cast<int>(project.nodes.size()), kNodeSlots);
    const int nodeCount = runnable.nodeCount;
    runnable.graph = resolveCanvasGraph(project, nodeCount);
    std::vector<int> outputNodes;
    for (int i = 0; i < nodeCount; ++i)
        if (project.nodes[static_cast<size_t>(i)].kind == static_cast<int>(CanvasNodeKind::output))
            outputNodes.push_back(i);
    auto keep = upstreamNodes(runnable.graph, outputNodes);
    for (int i = 0; i < nodeCount; ++i)
        if (project.nodes[static_cast<size_t>(i)].kind == static_cast<int>(CanvasNodeKind::input))
            keep[static_cast<size_t>(i)] = true;
    // The order is computed over all nodes and then pruned, so kept nodes keep their positions
    // relative to the full ordering.
    runnable.order = canvasExecutionOrder(runnable.graph, std::vector<bool>(static_cast<size_t>(nodeCount), true));
    std::erase_if(runnable.order, [&](int node) { return ! keep[static_cast<size_t>(node)]; });
    return runnable;
}

// Every slot: the node's wiring and all of its values, every revision raised.
void AudioEngine::Impl::publishNodeSlots(const RunnableGraph& runnable)
{
    const auto& project = settings;
    for (int i = 0; i < kNodeSlots; ++i)
    {
        auto& slot = nodes[static_cast<size_t>(i)];
        // Slots beyond the project's nodes are only marked invalid; their processors and buffers
        // are not touched.
        if (i >= runnable.nodeCount)
        {
            slot.valid.store(false);
            continue;
        }
        const auto& node = project.nodes[static_cast<size_t>(i)];
        slot.kind.store(node.kind, relaxed);
        slot.channelIndex.store(node.channelIndex, relaxed);
        slot.sourceA.store(runnable.graph.sourceA[static_cast<size_t>(i)], relaxed);
        slot.sourceB.store(runnable.graph.sourceB[static_cast<size_t>(i)], relaxed);
        // Grows slots up to i, so prepareSlot and configureSlot can index it.
        ensureSlot(i);
        if (node.kind == static_cast<int>(CanvasNodeKind::processor))
        {
            const auto& p = node.processor;
            // Ready before the callback can see the slot run this kind.
            prepareSlot(i, p.kind);
            slot.processorKind.store(p.kind, relaxed);
            slot.bypassed.store(p.bypassed, relaxed);
            slot.gainDb.store(p.gainDb, relaxed);
            slot.polarityInverted.store(p.polarityInverted, relaxed);
            slot.delayUs.store(p.delayUs, relaxed);
            slot.shelfOrder.store(p.shelfOrder, relaxed);
            slot.lowPassOrder.store(p.lowPassOrder, relaxed);
            slot.lowPassShape.store(p.lowPassShape, relaxed);
            slot.highPassOrder.store(p.highPassOrder, relaxed);
            slot.highPassShape.store(p.highPassShape, relaxed);
            slot.divideFloorDb.store(p.divideFloorDb, relaxed);
            slot.divideLimitDb.store(p.divideLimitDb, relaxed);
            // Release ordering makes the relaxed stores above visible to a reader that loads this
            // revision with acquire and sees it moved.
            slot.delayRevision.fetch_add(1, std::memory_order_release);
            for (int b = 0; b < kMaxEqBands; ++b)
            {
                const auto& source = p.eq[static_cast<size_t>(b)];
                auto& band = slot.bands[static_cast<size_t>(b)];
                // Bands at or past eqBandCount are written as disabled whatever their own flag
                // says: with eqBandCount 3, bands 3 onward are off.
                band.enabled.store(b < p.eqBandCount && source.enabled, relaxed);
                band.type.store(source.type, relaxed);
                band.frequencyHz.store(source.frequencyHz, relaxed);
                band.gainDb.store(source.gainDb, relaxed);
                band.q.store(source.q, relaxed);
                // Every band's revision moves on a full publish, unchanged bands included.
                band.revision.fetch_add(1, std::memory_order_release);
            }
            // Runs after prepareSlot, so a crossover bank already exists when its order, shape,
            // frequency and Q are applied.
            configureSlot(i, node);
        }
        else
        {
            // Non-processor nodes carry the empty kind, so no processor runs for them.
            slot.processorKind.store(static_cast<int>(ProcessingModuleKind::empty), relaxed);
        }
        // configured and then valid use the default sequentially consistent stores after all the
        // relaxed writes, so a slot seen valid already carries its wiring and values.
        slot.configured.store(true);
        slot.valid.store(true);
    }
}

void AudioEngine::Impl::publishExecutionOrder(const std::vector<int>& order)
{
    // Entries past the new length keep their old values; the length is stored last, after the
    // entries it covers.
    for (size_t i = 0; i < order.size(); ++i)
        executionOrder[i].store(order[i], relaxed);
    executionOrderLength.store(static_cast<int>(order.size()));
}

// Channel counts; meters of channels beyond them read silent.
void AudioEngine::Impl::publishChannelCounts()
{
    // Counts outside the range are clamped, for example -1 becomes 0.
    const int numInputs = std::clamp(settings.inputCount, 0, kMaxInputs);
    const int numOutputs = std::clamp(settings.outputCount, 0, kMaxOutputs);
    inputCount.store(numInputs);
    outputCount.store(numOutputs);
    // Zeroes the mirrored reading at once and sets resetRequested, so the meter itself can be
    // reset by whoever polls that flag.
    const auto requestReset = [](ChannelMeter& m) {
        m.mirror.peakLevel.store(0.0, relaxed);
        m.mirror.rmsLevel.store(0.0, relaxed);
        m.mirror.clip.store(false, relaxed);
        m.mirror.resetRequested.store(true, relaxed);
    };
    for (int i = numInputs; i < kMaxInputs; ++i)
        requestReset(inputMeters[static_cast<size_t>(i)]);
    for (int i = numOutputs; i < kMaxOutputs; ++i)
        requestReset(outputMeters[static_cast<size_t>(i)]);
}

void AudioEngine::Impl::publishParameterValues(const CanvasNodeSettings* node)
{
    if (node != nullptr)
    {
        // The index comes from the node's address inside settings.nodes, so node must point into
        // that vector. A pointer into another copy fails the range check and only bumps the
        // revisions.
        const auto index = node - settings.nodes.data();
        if (index >= 0 && index < std::min(static_cast<std::ptrdiff_t>(settings.nodes.size()), static_cast<std::ptrdiff_t>(kNodeSlots))
            && node->kind == static_cast<int>(CanvasNodeKind::processor))
            writeBlockValues(static_cast<int>(index), *node);
    }
    // The revisions rise even when nothing was written, for example for a null node.
    analysisRevision.fetch_add(1);
    settingsRevision.fetch_add(1);
}

bool sameCanvasStructure(const AppSettings& a, const AppSettings& b)
{
    // Connections and submodules are compared whole, nodes only on id, kind, channel and processor
    // kind, so changed values or positions still count as the same structure.
    if (a.nodes.size() != b.nodes.size() || a.connections != b.connections || a.submodules != b.submodules)
        return false;
    for (size_t i = 0; i < a.nodes.size(); ++i)
    {
        const auto& x = a.nodes[i];
        const auto& y = b.nodes[i];
        if (x.id != y.id || x.kind != y.kind || x.channelIndex != y.channelIndex || x.processor.kind != y.processor.kind)
            return false;
    }
    return true;
}

void AudioEngine::Impl::publishValues(const AppSettings& before)
{
    publishChannels();
    // Only the first kNodeSlots nodes have slots. before.nodes is read with the same index i, so
    // before must hold at least as many nodes as settings.
    const auto count = std::min(settings.nodes.size(), static_cast<size_t>(kNodeSlots));
    for (size_t i = 0; i < count; ++i)
    {
        const auto& node = settings.nodes[i];
        // Whole-processor equality skips untouched Blocks; a changed Block is then compared field
        // by field in writeBlockValues.
        if (node.kind == static_cast<int>(CanvasNodeKind::processor) && ! (node.processor == before.nodes[i].processor))
            writeBlockValues(static_cast<int>(i), node);
    }
    publishChannelCounts();
    analysisRevision.fetch_add(1);
    settingsRevision.fetch_add(1);
}

void AudioEngine::Impl::writeBlockValues(int index, const CanvasNodeSettings& node)
{
    // Only the message thread writes the mirror, so its own atomics tell what changed.
    const auto update = [](auto& field, auto value) {
        // An equal value leaves the atomic alone and reports no change, so the revisions below
        // move only on real edits.
        if (field.load(relaxed) == value)
            return false;
        field.store(value, relaxed);
        return true;
    };
    auto& slot = nodes[static_cast<size_t>(index)];
    const auto& p = node.processor;
    // Bypass is kept separately because it drives both the delay revision and the crossover
    // reconfiguration.
    const bool bypassChanged = update(slot.bypassed, p.bypassed);
    update(slot.gainDb, p.gainDb);
    update(slot.polarityInverted, p.polarityInverted);
    update(slot.divideFloorDb, p.divideFloorDb);
    update(slot.divideLimitDb, p.divideLimitDb);
    // The delay takes its length and bypass when its revision moves.
    if (update(slot.delayUs, p.delayUs) || bypassChanged)
        slot.delayRevision.fetch_add(1, std::memory_order_release);
    // Shelving filters take their order with band 0, crossover banks their
    // order and shape with band 0's frequency and Q.
    const bool shelfChanged = update(slot.shelfOrder, p.shelfOrder);
    // update is called before the || each time, so every field is stored even after a change is
    // known; with crossoverChanged first, short-circuiting would skip stores.
    bool crossoverChanged = update(slot.lowPassOrder, p.lowPassOrder);
    crossoverChanged = update(slot.lowPassShape, p.lowPassShape) || crossoverChanged;
    crossoverChanged = update(slot.highPassOrder, p.highPassOrder) || crossoverChanged;
    crossoverChanged = update(slot.highPassShape, p.highPassShape) || crossoverChanged;
    for (int b = 0; b < kMaxEqBands; ++b)
    {
        const auto& source = p.eq[static_cast<size_t>(b)];
        auto& band = slot.bands[static_cast<size_t>(b)];
        bool changed = update(band.enabled, b < p.eqBandCount && source.enabled);
        changed = update(band.type, source.type) || changed;
        changed = update(band.frequencyHz, source.frequencyHz) || changed;
        changed = update(band.gainDb, source.gainDb) || changed;
        changed = update(band.q, source.q) || changed;
        // Band 0 feeds both the crossover and the shelf. A change to it reconfigures the
        // crossover, and a shelfOrder change from 2 to 4 with band 0 untouched still raises band
        // 0's revision.
        if (b == 0)
        {
            crossoverChanged = crossoverChanged || changed;
            changed = changed || shelfChanged;
        }
        if (changed)
            band.revision.fetch_add(1, std::memory_order_release);
    }
    // Only crossover parameters and bypass reach configureSlot, so other edits skip it.
    if (crossoverChanged || bypassChanged)
        configureSlot(index, node);
}

void AudioEngine::Impl::configureSlot(int index, const CanvasNodeSettings& node)
{
    auto& slot = slots[static_cast<size_t>(index)];
    const auto& p = node.processor;
    const auto& band = p.eq[0];
    // Only the bank matching the processor kind is configured, and only once prepareSlot has
    // created it; otherwise nothing happens here.
    if (p.kind == static_cast<int>(ProcessingModuleKind::lowPassFilter) && slot.lowPass != nullptr)
    {
        // Any shape other than linkwitzRiley passes false to crossoverType.
        const bool linkwitzRiley = p.lowPassShape == static_cast<int>(FilterShape::linkwitzRiley);
        slot.lowPass->setParams(crossoverType(p.lowPassOrder, linkwitzRiley), p.lowPassOrder, band.frequencyHz, band.q);
        slot.lowPass->setBypassed(p.bypassed);
    }
    else if (p.kind == static_cast<int>(ProcessingModuleKind::highPassFilter) && slot.highPass != nullptr)
    {
        const bool linkwitzRiley = p.highPassShape == static_cast<int>(FilterShape::linkwitzRiley);
        slot.highPass->setParams(crossoverType(p.highPassOrder, linkwitzRiley), p.highPassOrder, band.frequencyHz, band.q);
        slot.highPass->setBypassed(p.bypassed);
    }
}

void AudioEngine::Impl::suspendCanvasGraphForMutation()
{
    // A fade needs a running, prepared device to advance. Otherwise no callback would set
    // graphFaded, so the wait is skipped.
    if (running.load() && prepared.load())
    {
        graphFadeRequest.store(true);
        // The predicate also ends the wait if the device stops during the fade.
        waitForFade([this] { return ! running.load() || graphFaded.load(); });
    }
    // Suspension follows the fade, and waitForCallbacks then holds until no callback that started
    // before it is still inside.
    graphSuspended.store(true);
    waitForCallbacks();
}

CanvasGraphMutation::CanvasGraphMutation(AudioEngine::Impl& owner) : impl(owner), lock(owner.mutationLock)
{
    // Starts false; if it is set before destruction, the destructor clears canvas processing
    // history.
    resetHistory = false;
    impl.suspendCanvasGraphForMutation();
}

CanvasGraphMutation::~CanvasGraphMutation()
{
    // History is cleared while the graph is still suspended, before the flags below release it.
    // The lock member is released only after this body, so all of this happens under it.
    if (resetHistory)
        impl.resetCanvasProcessingHistory();
    impl.mutationRamp = 0.0f;
    impl.graphFadeRequest.store(false);
    impl.graphFaded.store(false);
    impl.graphSuspended.store(false);
}

// Processors that are not prepared are reset when they are.
void AudioEngine::Impl::resetSlotHistory(SlotProcessors& slot)
{
    // Bits in preparedProcessors mark the processors built at the current rate. Unbuilt ones are
    // skipped, because prepareSlot resets a processor when it builds it.
    const auto ready = slot.preparedProcessors;
    if ((ready & slotFir) != 0)
        slot.fir.reset();
    if ((ready & slotEq) != 0)
        slot.eq.reset();
    if ((ready & slotPeaking) != 0)
        slot.peaking.reset();
    if ((ready & slotShelf) != 0)
        slot.shelf.reset();
    if ((ready & slotLowPass) != 0 && slot.lowPass != nullptr)
        slot.lowPass->reset();
    if ((ready & slotHighPass) != 0 && slot.highPass != nullptr)
        slot.highPass->reset();
    // Gain has no prepared bit and is snapped every time, jumping to its target with no ramp.
    slot.gain.snapToTarget();
    if ((ready & slotDelay) != 0)
        slot.delay.reset();
    // Zeroing the last-seen revisions makes any nonzero published revision look new.
    slot.lastBandRevision.fill(0);
    slot.lastDelayRevision = 0;
}

void AudioEngine::Impl::resetCanvasProcessingHistory()
{
    for (auto& slot : slots)
        resetSlotHistory(slot);
    // One scratchLength block per slot, so the fill covers every slot's scratch.
    std::fill_n(nodeBuffers.get(), slots.size() * static_cast<size_t>(scratchLength), 0.0f);
}

void AudioEngine::Impl::resetProcessingHistory()
{
    resetCanvasProcessingHistory();
    for (auto& guard : outputGuards)
        guard.reset();
    outputFades.fill(0.0f);
    runRamp = 0.0f;
    std::fill(captureBuffers.begin(), captureBuffers.end(), 0.0f);
}

bool AudioEngine::Impl::prepareInputInsertedFirs(int input, const std::vector<InsertedModuleSettings>& modules, std::string& error)
{
    for (int m = 0; m < kMaxInsertedModules; ++m)
    {
        // Positions past the chain's end, and positions that hold a non-FIR module, get null and
        // so release their filter.
        const auto* module = m < static_cast<int>(modules.size()) ? &modules[static_cast<size_t>(m)] : nullptr;
        const bool isFir = module != nullptr && module->kind == static_cast<int>(ProcessingModuleKind::firFilter);
        // Filters are stored flat, kMaxInsertedModules per channel: input 2, position 1 is entry 2
        // * kMaxInsertedModules + 1.
        auto& filter = inputChainFirs[static_cast<size_t>(input * kMaxInsertedModules + m)];
        if (! loadFir(filter, isFir ? &module->fir.coefficients : nullptr, error))
            return false;
    }
    return true;
}

bool AudioEngine::Impl::prepareOutputInsertedFirs(int output, const std::vector<InsertedModuleSettings>& modules, std::string& error)
{
    for (int m = 0; m < kMaxInsertedModules; ++m)
    {
        const auto* module = m < static_cast<int>(modules.size()) ? &modules[static_cast<size_t>(m)] : nullptr;
        const bool isFir = module != nullptr && module->kind == static_cast<int>(ProcessingModuleKind::firFilter);
        auto& filter = outputChainFirs[static_cast<size_t>(output * kMaxInsertedModules + m)];
        if (! loadFir(filter, isFir ? &module->fir.coefficients : nullptr, error))
            return false;
    }
    return true;
}

bool AudioEngine::Impl::prepareFirFilters(const AppSettings& project, std::string& error)
{
    for (int i = 0; i < kMaxInputs; ++i)
    {
        const auto& input = project.inputs[static_cast<size_t>(i)];
        // Each input's own FIR loads first, then its inserted chain. The first failure returns
        // with error set and leaves later filters as they were.
        if (! loadFir(inputOwnFirs[static_cast<size_t>(i)], &input.fir.coefficients, error)
            || ! prepareInputInsertedFirs(i, input.insertedModules, error))
            return false;
    }
    // Outputs load only inserted FIRs here.
    for (int i = 0; i < kMaxOutputs; ++i)
        if (! prepareOutputInsertedFirs(i, project.outputs[static_cast<size_t>(i)].insertedModules, error))
            return false;
    for (int i = 0; i < kNodeSlots; ++i)
    {
        const auto* node = i < static_cast<int>(project.nodes.size()) ? &project.nodes[static_cast<size_t>(i)] : nullptr;
        const bool isFir = node != nullptr && node->kind == static_cast<int>(CanvasNodeKind::processor)
                           && node->processor.kind == static_cast<int>(ProcessingModuleKind::firFilter);
        // Releasing never forces a slot into existence, while a FIR node creates its slot through
        // ensureSlot.
        if (! isFir && i >= static_cast<int>(slots.size()))
            continue; // a slot not made yet holds no coefficients
        if (! loadFir(ensureSlot(i).fir, isFir ? &node->processor.fir.coefficients : nullptr, error))
            return false;
    }
    return true;
}

void AudioEngine::Impl::prepareProcessors(double fs)
{
    // Gains read the mirror's atomics, so they reflect the last publishChannels. An output at -6
    // dB with the master at -3 dB is set to -9 dB.
    for (int i = 0; i < kMaxInputs; ++i)
        inputGains[static_cast<size_t>(i)].setParams(fs, inputs[static_cast<size_t>(i)].volumeDb.load(), false, false);
    for (int i = 0; i < kMaxOutputs; ++i)
        outputGains[static_cast<size_t>(i)].setParams(fs, outputs[static_cast<size_t>(i)].volumeDb.load() + masterVolumeDb.load(),
                                                      false, false);
    // The slots' processors follow when publishing puts a Block into them.
    preparedRate = fs;
    // Clearing each slot's bits makes prepareSlot rebuild its processors at the new preparedRate
    // the next time a Block asks.
    for (auto& slot : slots)
    {
        slot.preparedProcessors = 0;
        slot.lastBandRevision.fill(0);
        slot.lastDelayRevision = 0;
    }
}

SlotProcessors& AudioEngine::Impl::ensureSlot(int index)
{
    while (static_cast<int>(slots.size()) <= index)
    {
        // Slots grow one at a time up to index.
        slots.emplace_back();
        // Touched now, so that the callback's first use of it is no page fault.
        std::fill_n(nodeBuffer(static_cast<int>(slots.size()) - 1), scratchLength, 0.0f);
    }
    return slots[static_cast<size_t>(index)];
}

void AudioEngine::Impl::prepareSlot(int index, int processorKind)
{
    auto& slot = ensureSlot(index);
    const double fs = preparedRate;
    std::uint32_t processor = 0;
    // Both shelving kinds share one processor, and math kinds share slotArithmetic. Any other kind
    // maps to 0 and prepares nothing.
    switch (static_cast<ProcessingModuleKind>(processorKind))
    {
        case ProcessingModuleKind::firFilter: processor = slotFir; break;
        case ProcessingModuleKind::iirFilter: processor = slotEq; break;
        case ProcessingModuleKind::peakingFilter: processor = slotPeaking; break;
        case ProcessingModuleKind::highShelvingFilter:
        case ProcessingModuleKind::lowShelvingFilter: processor = slotShelf; break;
        case ProcessingModuleKind::lowPassFilter: processor = slotLowPass; break;
        case ProcessingModuleKind::highPassFilter: processor = slotHighPass; break;
        case ProcessingModuleKind::delay: processor = slotDelay; break;
        default: processor = isMathModuleKind(processorKind) ? slotArithmetic : 0u; break;
    }
    // A rate of 0 or below prepares nothing and leaves the bit clear, so a later call retries. An
    // already prepared processor is left alone, so republishing an unchanged Block keeps its
    // filter state.
    if (fs <= 0.0 || processor == 0 || (slot.preparedProcessors & processor) != 0)
        return;
    switch (processor)
    {
        case slotFir:
            // A 5 ms crossfade in samples, at least 1: at 48000 Hz this is 240.
            slot.fir.setCrossfadeLength(static_cast<std::uint32_t>(std::max(std::lround(0.005 * fs), 1L)));
            slot.fir.reset();
            break;
        case slotEq:
            slot.eq.setSampleRate(fs);
            slot.eq.reset();
            break;
        case slotPeaking:
            slot.peaking.setParams(fs, 1000.0, 0.0, 1.0);
            slot.peaking.reset();
            break;
        case slotShelf:
            slot.shelf.setParams(fs, ShelvingFilterProcessor::Type::Low, 2, 100.0, 0.0, 1.0);
            slot.shelf.reset();
            break;
        case slotLowPass:
            // The bank is built at fs with fixed second-order settings; publishNodeSlots then
            // applies the Block's own values through configureSlot.
            slot.lowPass = std::make_unique<LowPassFilterBank>(fs);
            slot.lowPass->setParams(CrossoverFilterType::secondOrder, 2, 1000.0, 0.7071067811865476);
            slot.lowPass->reset();
            break;
        case slotHighPass:
            slot.highPass = std::make_unique<HighPassFilterBank>(fs);
            slot.highPass->setParams(CrossoverFilterType::secondOrder, 2, 1000.0, 0.7071067811865476);
            slot.highPass->reset();
            break;
        case slotDelay:
            // Room for 50 ms, rounded up: 2400 samples at 48000 Hz.
            slot.delay.prepare(static_cast<unsigned>(std::ceil(0.05 * fs)), fs);
            break;
        default:
            // The second argument is the reciprocal of 5 ms in samples, floored at 1 sample: at
            // 48000 Hz it is 1/240.
            slot.arithmetic.prepare(fs, 1.0 / std::max(0.005 * fs, 1.0));
            break;
    }
    // Setting the bit marks the processor as built, and zeroing the last-seen revisions makes it
    // take up the published values.
    slot.preparedProcessors |= processor;
    slot.lastBandRevision.fill(0);
    slot.lastDelayRevision = 0;
}
} // namespace speaker
