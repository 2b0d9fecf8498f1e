// FirFilter beside zita-convolver (Debian's libzita-convolver, the engine of
// jconvolver), one channel, the same taps and input as the FirFilter cases.
// zita is set up for no added latency: processing block = minimum partition,
// maximum partition 8192 (Convproc::MAXPART), options 0 as fconvolver sets
// them ("tuned": its SSE products and timed FFTW plans), its threads under
// SCHED_OTHER at priority 0, which needs no privilege. Rates are samples per
// CPU-second of the whole process (zita runs its larger partitions in threads
// of its own); free-running cases call process(sync=true), which waits for
// those threads, so each output equals a double-precision direct convolution
// ("errorDb", checked before every case). "callbackCpu": the calling thread's
// CPU per callback, median per position in the 8192-sample pattern, worst and
// mean over positions, and the share of the CPU spent in other threads.
// "realtime": callbacks at the pace of 48 kHz, see paced().

#include "dsp/FirFilter.h"

#include <zita-convolver.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include <sched.h>

namespace
{
double clockSeconds(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class Ours
{
public:
    Ours(const std::vector<float>& taps, unsigned, unsigned)
    {
        fir.setCoefficients(taps);
        fir.setCrossfadeLength(240);
        fir.setBypassed(false);
    }
    bool ok() const { return true; }
    void process(const float* in, float* out, unsigned n) noexcept { fir.processBlock(in, out, n); }
    bool processLive(const float* in, float* out, unsigned n) noexcept
    {
        fir.processBlock(in, out, n);
        return false;
    }

private:
    FirFilter fir;
};

class Zita
{
public:
    Zita(const std::vector<float>& taps, unsigned block, unsigned options)
    {
        auto data = taps; // impdata_create takes a mutable pointer
        conv.set_options(options);
        started = conv.configure(1, 1, static_cast<uint32_t>(taps.size()), block, block, Convproc::MAXPART, 0.0f) == 0
            && conv.impdata_create(0, 0, 1, data.data(), 0, static_cast<int32_t>(taps.size())) == 0
            && conv.start_process(0, SCHED_OTHER) == 0;
        // start_process returns before its threads run; a process() call in
        // that window can leave a level a partition out of step for good.
        if (started)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Zita()
    {
        if (started)
        {
            conv.stop_process();
            while (! conv.check_stop())
                sched_yield();
        }
        conv.cleanup();
    }
    Zita(const Zita&) = delete;
    Zita& operator=(const Zita&) = delete;

    bool ok() const { return started; }
    void process(const float* in, float* out, unsigned n) noexcept
    {
        std::memcpy(conv.inpdata(0), in, n * sizeof(float));
        conv.process(true);
        std::memcpy(out, conv.outdata(0), n * sizeof(float));
    }
    // As an audio callback runs it: no waiting for the threads. True when one was late.
    bool processLive(const float* in, float* out, unsigned n) noexcept
    {
        std::memcpy(conv.inpdata(0), in, n * sizeof(float));
        const bool late = (conv.process(false) & Convproc::FL_LATE) != 0;
        std::memcpy(out, conv.outdata(0), n * sizeof(float));
        return late;
    }

private:
    Convproc conv;
    bool started = false;
};

// Error of `Engine` against a double-precision direct convolution, in dB
// relative to the output, over three times the filter length.
template <typename Engine>
double errorDb(const std::vector<float>& taps, unsigned block, unsigned options)
{
    const std::size_t length = ((3 * taps.size()) / block + 1) * block;
    const auto x = noise(length, 3);
    std::vector<float> y(length);
    {
        Engine engine(taps, block, options);
        if (! engine.ok())
            return 0.0;
        for (std::size_t i = 0; i < length; i += block)
            engine.process(x.data() + i, y.data() + i, block);
    }
    double signal = 0.0, error = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        double s = 0.0;
        for (std::size_t k = 0; k < taps.size() && k <= n; ++k)
            s += static_cast<double>(taps[k]) * x[n - k];
        signal += s * s;
        error += (y[n] - s) * (y[n] - s);
    }
    return 10.0 * std::log10(std::max(error, 1e-300) / signal);
}

template <typename Engine>
bool checked(benchmark::State& state, const std::vector<float>& taps, unsigned block, unsigned options)
{
    static std::map<std::tuple<std::size_t, unsigned, unsigned>, double> cache;
    auto [it, fresh] = cache.try_emplace({ taps.size(), block, options }, 0.0);
    if (fresh)
        it->second = errorDb<Engine>(taps, block, options);
    state.counters["errorDb"] = it->second;
    if (it->second > -100.0)
    {
        state.SkipWithError("output differs from the direct convolution");
        return false;
    }
    return true;
}

template <typename Engine, unsigned options = 0>
void throughput(benchmark::State& state)
{
    const auto taps = noise(static_cast<std::size_t>(state.range(0)), 1);
    const auto block = static_cast<unsigned>(state.range(1));
    if (! checked<Engine>(state, taps, block, options))
        return;
    Engine engine(taps, block, options);
    const auto in = noise(block, 2);
    std::vector<float> out(block);
    const double wallStart = clockSeconds(CLOCK_MONOTONIC);
    for (auto _ : state)
    {
        engine.process(in.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["wallItems/s"] = samples / (clockSeconds(CLOCK_MONOTONIC) - wallStart);
}

// What reading the thread CPU clock costs, so that each callback's figure can leave it out.
double clockCost()
{
    std::vector<double> t(1001);
    for (auto& v : t)
    {
        const double a = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        v = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - a;
    }
    std::nth_element(t.begin(), t.begin() + 500, t.end());
    return t[500];
}

template <typename Engine, unsigned options = 0>
void callbacks(benchmark::State& state)
{
    const auto taps = noise(static_cast<std::size_t>(state.range(0)), 1);
    const auto block = static_cast<unsigned>(state.range(1));
    if (! checked<Engine>(state, taps, block, options))
        return;
    Engine engine(taps, block, options);
    const double overhead = clockCost();
    const auto in = noise(block, 2);
    std::vector<float> out(block);
    const unsigned period = Convproc::MAXPART / block;
    std::vector<std::vector<double>> times(period);
    for (auto& t : times)
        t.reserve(1 << 14);
    const double threadStart = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state)
        for (unsigned p = 0; p < period; ++p)
        {
            const double start = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            engine.process(in.data(), out.data(), block);
            benchmark::ClobberMemory();
            const double spent = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - start - overhead;
            if (times[p].size() < times[p].capacity())
                times[p].push_back(spent * 1e9);
        }
    const double own = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    const double all = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const auto [mean, worst] = medianPattern(times);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block) * period);
    state.counters["meanNs"] = mean;
    state.counters["worstNs"] = worst;
    state.counters["worst/mean"] = worst / mean;
    state.counters["otherThreads"] = all > 0.0 ? std::max(0.0, 1.0 - own / all) : 0.0;
}

// Callbacks at the pace of 48 kHz, as an audio server makes them, for three
// seconds; zita as a callback would run it: process(sync=false), and
// OPT_LATE_CONTIN, without which it stops itself after five late cycles in a
// row. cpuShare: the callbacks' own thread CPU plus all other threads' CPU,
// per second of audio (the sleeping between callbacks left out).
template <typename Engine, unsigned options = 0>
void paced(benchmark::State& state)
{
    const auto taps = noise(static_cast<std::size_t>(state.range(0)), 1);
    const auto block = static_cast<unsigned>(state.range(1));
    if (! checked<Engine>(state, taps, block, options))
        return;
    constexpr double seconds = 3.0;
    const auto count = static_cast<std::size_t>(seconds * 48000.0 / block);
    const auto period = static_cast<long>(1e9 * block / 48000.0);
    const auto in = noise(block, 2);
    std::vector<float> out(block);
    std::vector<double> wallNs;
    wallNs.reserve(count);
    const double overhead = clockCost();
    for (auto _ : state)
    {
        Engine engine(taps, block, options);
        int late = 0;
        double inCallbacks = 0.0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const double threadStart = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double processStart = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (std::size_t i = 0; i < count; ++i)
        {
            next.tv_nsec += period;
            if (next.tv_nsec >= 1'000'000'000)
            {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const double wall = clockSeconds(CLOCK_MONOTONIC);
            const double cpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            late += engine.processLive(in.data(), out.data(), block) ? 1 : 0;
            inCallbacks += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu - overhead;
            wallNs.push_back((clockSeconds(CLOCK_MONOTONIC) - wall) * 1e9);
        }
        const double others = (clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart)
            - (clockSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart);
        std::sort(wallNs.begin(), wallNs.end());
        double sum = 0.0;
        for (double v : wallNs)
            sum += v;
        state.counters["cpuShare"] = (inCallbacks + std::max(0.0, others)) / seconds;
        state.counters["meanNs"] = sum / static_cast<double>(wallNs.size());
        state.counters["p99Ns"] = wallNs[wallNs.size() * 99 / 100];
        state.counters["maxNs"] = wallNs.back();
        state.counters["late"] = late;
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "taps", "block" });
    for (int taps : { 4096, 1024 })
        for (int block : { 64, 256 })
            b->Args({ taps, block });
    b->MeasureProcessCPUTime();
}

// Block 4096 is how fconvolver runs a 4096-tap file whatever partition it is
// given: a single 4096-sample partition, 4096 samples of latency for zita.
void throughputSizes(benchmark::internal::Benchmark* b)
{
    sizes(b);
    b->Args({ 4096, 4096 });
}

BENCHMARK(throughput<Ours>)->Name("FirFilter/processCpu")->Apply(throughputSizes);
BENCHMARK(throughput<Zita>)->Name("ZitaConvolver")->Apply(throughputSizes);
// zita's SSE products and timed FFT plans: fconvolver sets neither.
constexpr unsigned tuned = Convproc::OPT_VECTOR_MODE | Convproc::OPT_FFTW_MEASURE;
BENCHMARK(throughput<Zita, tuned>)->Name("ZitaConvolver/tuned")->Apply(throughputSizes);
BENCHMARK(callbacks<Ours>)->Name("FirFilter/callbackCpu")->Apply(sizes);
BENCHMARK(callbacks<Zita>)->Name("ZitaConvolver/callbackCpu")->Apply(sizes);
BENCHMARK(callbacks<Zita, tuned>)->Name("ZitaConvolver/tuned/callbackCpu")->Apply(sizes);

void pacedSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "taps", "block" })->Args({ 4096, 64 })->Args({ 4096, 256 })->Iterations(1)->Unit(benchmark::kSecond);
}
BENCHMARK(paced<Ours>)->Name("FirFilter/realtime")->Apply(pacedSizes);
BENCHMARK(paced<Zita, Convproc::OPT_LATE_CONTIN>)->Name("ZitaConvolver/realtime")->Apply(pacedSizes);
} // namespace
