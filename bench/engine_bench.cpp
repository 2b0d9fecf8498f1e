// DSP load of the real audio callback on the reference projects: callback time
// divided by the buffer duration, mean and 99th percentile, at 48 kHz.

#include "dsp/FirTail.h"
#include "engine/OfflineRenderer.h"
#include "model/ProjectDocument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace
{
// Every block duration below is buffer / kRate, so a load is callback time over that span: 64
// samples last about 1.333 ms, and a 0.4 ms callback at that size shows as 30 %.
constexpr double kRate = 48000.0;

// The engine's own deadline check must not end the measurement on a busy
// machine; the benchmark times each callback itself.
class FrozenClock final : public speaker::AudioClock
{
public:
    // A constant reading makes every interval the engine measures with this clock come out as
    // zero, however long a callback really takes.
    double nowSeconds() noexcept override { return 0.0; }
};

// CPU time of this thread: on a shared machine the wall-clock figures also
// count the time other processes held the core.
double threadCpuSeconds()
{
    // CLOCK_THREAD_CPUTIME_ID counts only the time this thread actually ran, so time spent
    // preempted drops out of the cpu figures while steady_clock still includes it.
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds and nanoseconds are folded into one double: 2 s and 500 000 000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One block of device input and output channels and the pointers the callback takes.
struct DeviceBuffers
{
    // Built after open(), when the renderer reports its channel counts and buffer size. The
    // pointer vectors are filled only once both storage vectors exist, because the pointers point
    // into their data.
    explicit DeviceBuffers(const speaker::OfflineRenderer& renderer)
        : inputs(static_cast<size_t>(renderer.inputChannels()), std::vector<float>(static_cast<size_t>(renderer.bufferSize()))),
          outputs(static_cast<size_t>(renderer.outputChannels()), std::vector<float>(static_cast<size_t>(renderer.bufferSize())))
    {
        for (auto& c : inputs)
            in.push_back(c.data());
        for (auto& c : outputs)
            out.push_back(c.data());
    }

    // Owned sample storage, one inner vector per channel. It is never resized after construction,
    // which keeps the pointers in in and out valid.
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    // Raw channel pointers in the layout process() takes: read-only for the inputs, writable for
    // the outputs.
    std::vector<const float*> in;
    std::vector<float*> out;
};

// Mean and 99th percentile of one series of loads, in percent of the block duration.
struct Figures
{
    double mean = 0.0;
    double p99 = 0.0;
};

// Sorts the caller's vector in place and returns zeros for an empty one. The p99 index is
// floor(0.99 n), capped at n - 1: 1000 loads give index 990, and 50 loads give index 49, the
// largest.
Figures summarise(std::vector<double>& loads)
{
    if (loads.empty())
        return {};
    std::sort(loads.begin(), loads.end());
    double sum = 0.0;
    for (const double l : loads)
        sum += l;
    return { sum / static_cast<double>(loads.size()),
             loads[std::min(loads.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(loads.size())))] };
}

// Runs one reference project through the offline renderer at one buffer size. Each callback is
// timed on both the wall clock and thread CPU time, and the times are reported as percentages of
// the block's duration.
void engineCallback(benchmark::State& state, const char* projectFile)
{
    // Buffer size in samples, taken from the Arg given at registration below.
    const int buffer = static_cast<int>(state.range(0));
    speaker::AppSettings project;
    std::string error;
    // CORVANA_BENCH_PROJECTS_DIR is defined by the build. A project that fails to read skips the
    // case and shows the reader's message.
    if (! speaker::readProjectFile(juce::File(CORVANA_BENCH_PROJECTS_DIR).getChildFile(projectFile), project, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    speaker::OfflineRenderer renderer;
    FrozenClock clock;
    // Opens at 48 kHz with the case's buffer size. A failure skips the case and shows the
    // renderer's error.
    if (! renderer.open(project, kRate, buffer, 2, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    // Installed after open(). The clock lives in this stack frame, so it outlasts every process()
    // call below.
    renderer.getEngine().setClock(&clock);

    DeviceBuffers device(renderer);
    auto& inputs = device.inputs;
    auto& outputs = device.outputs;
    auto& in = device.in;
    auto& out = device.out;

    // Running sample index shared by fill across calls, so the test tone stays continuous from one
    // block to the next.
    std::int64_t sample = 0;
    const auto fill = [&] {
        for (int k = 0; k < buffer; ++k, ++sample)
        {
            const double t = static_cast<double>(sample) / kRate;
            // A 440 Hz sine at amplitude 0.25 plus a 3100 Hz sine at 0.1, the same on every input
            // channel. The sum never exceeds 0.35 in magnitude.
            const auto v = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 440.0 * t) + 0.1 * std::sin(2.0 * M_PI * 3100.0 * t));
            for (auto& c : inputs)
                c[static_cast<size_t>(k)] = v;
        }
    };
    // These blocks are not recorded; at 64 samples they make about 267 ms of audio.
    for (int i = 0; i < 200; ++i) // warm up: fades, caches, first coefficient loads
    {
        fill();
        renderer.process(in.data(), out.data());
    }

    std::vector<double> loads;
    std::vector<double> cpuLoads;
    // With the fixed Iterations set at registration, max_iterations is the exact count, so neither
    // vector reallocates inside the timed loop.
    loads.reserve(static_cast<size_t>(state.max_iterations));
    cpuLoads.reserve(static_cast<size_t>(state.max_iterations));
    const double blockSeconds = buffer / kRate;
    for (auto _ : state)
    {
        // Filling the input is kept out of the library's own timing, and the manual clocks start
        // only after fill as well.
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        // Both clocks bracket only process(). For example, 0.2 ms of a 64-sample block (1.333 ms)
        // gives a load of 15 %.
        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        renderer.process(in.data(), out.data());
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuLoads.push_back((threadCpuSeconds() - cpuStart) / blockSeconds * 100.0);
        loads.push_back(elapsed / blockSeconds * 100.0);
        // Reading an output sample keeps the render from being discarded as unused.
        benchmark::DoNotOptimize(outputs[0][0]);
    }
    // If the engine stopped itself during the run, no figures are reported; the skip carries the
    // engine's stop message instead.
    if (! renderer.getEngine().isRunning())
    {
        state.SkipWithError(speaker::AudioEngine::safetyStopMessage(renderer.getEngine().getPendingSafetyStop()).c_str());
        return;
    }
    // The FIR work repeats every largest partition: the medians per position
    // in that pattern give the worst callback against the mean without the
    // preemptions of a shared machine.
    const auto period = static_cast<size_t>(std::max(1, static_cast<int>(FirTail::largestPartition) / buffer));
    // The period is largestPartition / buffer, with a minimum of 1. If the largest partition were
    // 1024 samples, a 64-sample buffer would give 16 positions, and calls 0, 16, 32 and so on
    // would share bucket 0. Buffers at or above the partition size give a single bucket.
    std::vector<std::vector<double>> byPosition(period);
    for (size_t i = 0; i < cpuLoads.size(); ++i)
        byPosition[i % period].push_back(cpuLoads[i]);
    double worstMedian = 0.0, medianSum = 0.0;
    for (auto& v : byPosition)
    {
        // nth_element puts the median at index size / 2 (the upper middle for an even count)
        // without a full sort. It reorders the bucket.
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        worstMedian = std::max(worstMedian, v[v.size() / 2]);
        medianSum += v[v.size() / 2];
    }
    // The worst position's median over the mean of all medians: 1 means every position costs the
    // same, and 2 means one position takes twice the average.
    state.counters["worst/mean"] = worstMedian / (medianSum / static_cast<double>(period));
    // summarise sorts loads and cpuLoads, so nothing after this point sees them in call order.
    const auto wall = summarise(loads);
    const auto cpu = summarise(cpuLoads);
    state.counters["load_mean_%"] = wall.mean;
    state.counters["load_p99_%"] = wall.p99;
    state.counters["cpu_mean_%"] = cpu.mean;
    state.counters["cpu_p99_%"] = cpu.p99;
    // Output channel count of the opened project, reported so the cases can be compared by size.
    state.counters["outputs"] = renderer.outputChannels();
}

// About four seconds of audio per buffer size, for each reference project.
const bool registered = [] {
    // Eight cases: two projects by four buffer sizes. The iteration count is 4 × 48000 / n blocks,
    // e.g. 6000 at 32 samples and 187 at 1024 (truncated from 187.5).
    for (const auto* project : { "reference-3way-stereo.corv", "reference-8way-stereo-max.corv" })
        for (const int n : { 32, 64, 256, 1024 })
            benchmark::RegisterBenchmark((std::string("engineCallback/") + project).c_str(), engineCallback, project)
                ->Arg(n)
                ->Iterations(static_cast<benchmark::IterationCount>(4.0 * kRate / n))
                ->Unit(benchmark::kMicrosecond);
    // The lambda runs during static initialisation, so every case is registered before the
    // benchmark main starts.
    return true;
}();

// A dragged peaking handle on the largest reference project: 60 band edits per
// second for 2 s of audio. Reports the callback's worst and mean time over the
// run, the time of the block that picks each edit up, and the message-thread
// time of one edit (the native function's work: the undoable change around
// setParameter).
constexpr double kSeconds = 2.0;
// At 48 kHz one edit falls every 800 samples, which is 12.5 blocks of 64 or 3.125 blocks of 256.
constexpr double kEditsPerSecond = 60.0;

// Wall-clock seconds from start to now.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets the eq.4.frequencyHz parameter of the first IIR Filter Block through setParameter inside an
// undoable change, interleaved with rendering. Edits and callbacks are timed separately.
void peakingDrag(benchmark::State& state)
{
    const int buffer = static_cast<int>(state.range(0));
    speaker::AppSettings project;
    std::string error;
    if (! speaker::readProjectFile(juce::File(CORVANA_BENCH_PROJECTS_DIR).getChildFile("reference-8way-stereo-max.corv"), project,
                                   error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    // The first IIR Filter Block; its bands are peaking bands.
    std::string nodeId;
    // Takes the first node that is a processor of kind iirFilter. nodeId stays empty if none
    // matches, and the case is then skipped below.
    for (const auto& node : project.nodes)
        if (node.kind == static_cast<int>(speaker::CanvasNodeKind::processor)
            && node.processor.kind == static_cast<int>(speaker::ProcessingModuleKind::iirFilter))
        {
            nodeId = node.id;
            break;
        }
    speaker::OfflineRenderer renderer;
    FrozenClock clock;
    if (nodeId.empty() || ! renderer.open(project, kRate, buffer, 2, error))
    {
        // The empty nodeId is tested first, so open() is never attempted without a target, and the
        // skip message names whichever check failed.
        state.SkipWithError(nodeId.empty() ? "The project has no IIR Filter Block." : error.c_str());
        return;
    }
    auto& engine = renderer.getEngine();
    engine.setClock(&clock);
    // Parameter path built from the node id; a node with id "n7" would give
    // "nodes.n7.eq.4.frequencyHz".
    const juce::String path = juce::String("nodes.") + nodeId + ".eq.4.frequencyHz";
    // Undo label built around the same path.
    const juce::String label = "parameter:control:" + path + ":bench";

    DeviceBuffers device(renderer);
    auto& inputs = device.inputs;
    auto& outputs = device.outputs;
    auto& in = device.in;
    auto& out = device.out;
    std::int64_t sample = 0;
    const auto fill = [&] {
        for (int k = 0; k < buffer; ++k, ++sample)
        {
            const auto v = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(sample) / kRate));
            for (auto& c : inputs)
                c[static_cast<size_t>(k)] = v;
        }
    };
    // The same unrecorded 200-block warm-up as engineCallback.
    for (int i = 0; i < 200; ++i)
    {
        fill();
        renderer.process(in.data(), out.data());
    }

    // Block count for kSeconds of audio, truncated: 1500 at 64 samples and 375 at 256.
    const auto blocks = static_cast<int>(kSeconds * kRate / buffer);
    // 800 samples between edits at 48 kHz.
    const double samplesPerEdit = kRate / kEditsPerSecond;
    std::vector<double> callbackWall;
    std::vector<double> callbackCpu;
    std::vector<double> editWall;
    std::vector<double> editCpu;
    std::vector<double> afterEditCpu;
    callbackWall.reserve(static_cast<size_t>(blocks));
    callbackCpu.reserve(static_cast<size_t>(blocks));
    // Registered with Iterations(1), so this body runs once and the vectors hold a single pass.
    for (auto _ : state)
    {
        // nextEdit and blockStart are both counted in samples from the start of the pass.
        double nextEdit = 0.0;
        int edits = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const double blockStart = static_cast<double>(b) * buffer;
            const auto editsBefore = editWall.size();
            // Every edit due before this block ends is applied before it renders. With 64-sample
            // blocks, block 0 (samples 0–63) takes the edit at 0, block 1 takes none, and block 12
            // (768–831) takes the one at 800.
            while (nextEdit < blockStart + buffer)
            {
                // The frequency moves between 100 and 500 Hz along a slow sine, with a new value
                // per edit: edit 0 sets 300 Hz, and edit 16 sets 300 + 200·sin(1.6) ≈ 500 Hz.
                const double frequency = 300.0 + 200.0 * std::sin(0.1 * edits++);
                const double cpuStart = threadCpuSeconds();
                const auto start = std::chrono::steady_clock::now();
                // The lambda returns setParameter's result, and its error text is discarded.
                engine.performUndoableChange(label, [&] {
                    std::string ignored;
                    return engine.setParameter(path, frequency, ignored);
                });
                // Each edit is timed from before the change until after it returns, on both the
                // wall clock and this thread's CPU time.
                editWall.push_back(secondsSince(start));
                editCpu.push_back(threadCpuSeconds() - cpuStart);
                nextEdit += samplesPerEdit;
            }
            fill();
            const double cpuStart = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            renderer.process(in.data(), out.data());
            callbackWall.push_back(secondsSince(start));
            callbackCpu.push_back(threadCpuSeconds() - cpuStart);
            // A block that applied at least one edit also records its CPU time in afterEditCpu;
            // the loop detects this by comparing editWall's size before and after.
            if (editWall.size() != editsBefore)
                afterEditCpu.push_back(callbackCpu.back());
            benchmark::DoNotOptimize(outputs[0][0]);
        }
    }
    // As in engineCallback, a run the engine stopped reports only the stop message.
    if (! engine.isRunning())
    {
        state.SkipWithError(speaker::AudioEngine::safetyStopMessage(engine.getPendingSafetyStop()).c_str());
        return;
    }
    // Both helpers return 0 for an empty vector.
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (const double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    const auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    state.counters["callback_worst_us"] = worst(callbackWall) * 1e6;
    state.counters["callback_worst_cpu_us"] = worst(callbackCpu) * 1e6;
    state.counters["callback_mean_us"] = mean(callbackWall) * 1e6;
    // The audio thread's share of an edit: the block that picks it up.
    state.counters["callback_cpu_mean_us"] = mean(callbackCpu) * 1e6;
    state.counters["after_edit_cpu_mean_us"] = mean(afterEditCpu) * 1e6;
    state.counters["edit_mean_us"] = mean(editWall) * 1e6;
    state.counters["edit_cpu_mean_us"] = mean(editCpu) * 1e6;
    // editWall is sorted only after its mean has been taken. The median is the element at size /
    // 2.
    std::sort(editWall.begin(), editWall.end());
    state.counters["edit_median_us"] = editWall.empty() ? 0.0 : editWall[editWall.size() / 2] * 1e6;
    state.counters["edits"] = static_cast<double>(editWall.size());
    // Block duration in microseconds, for comparison: 1333.3 at 64 samples and 5333.3 at 256.
    state.counters["buffer_us"] = buffer / kRate * 1e6;
}

// Two buffer sizes, one pass each, reported in milliseconds.
BENCHMARK(peakingDrag)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
