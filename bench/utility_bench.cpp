// Per-sample cost of the utility processors at 48 kHz, and the FIR's
// multiply-accumulate rate beside the machine's FMA peak.

#include "dsp/ArithmeticProcessor.h"
#include "dsp/FirFilter.h"
#include "dsp/Gain.h"
#include "dsp/MeterProcessor.h"
#include "dsp/OutputSignalGuard.h"
#include "dsp/SampleDelay.h"
#include "dsp/ShelvingFilterProcessor.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
// The rate passed to every prepare and setParams call below.
constexpr double sampleRate = 48000.0;

// Samples per second from SetItemsProcessed, and the same figure as time per sample.
void countSamples(benchmark::State& state, double samplesPerIteration)
{
    // Samples are computed as a double so that items and the counter share one figure: 1000
    // iterations of 64 samples give 64 000.
    const double samples = static_cast<double>(state.iterations()) * samplesPerIteration;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Printed with an SI prefix, e.g. "5.2ns".
    state.counters["time/sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// FMA peak: independent register-only chains, enough to cover the latency of
// two FMA pipes. Returns the number of multiply-accumulates performed.

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) std::uint64_t fmaLoopAvx512(std::uint64_t iterations, float* sink)
{
    // Twelve independent accumulators: each FMA depends only on its own previous value, so up to
    // twelve can be in flight at once.
    __m512 a[12];
    for (int k = 0; k < 12; ++k)
        a[k] = _mm512_set1_ps(1.0f + 0.01f * static_cast<float>(k));
    // A multiplier just below 1 plus a small addend keeps each chain's values bounded over
    // millions of steps.
    __m512 m = _mm512_set1_ps(0.9999999f);
    __m512 b = _mm512_set1_ps(1e-7f);
    for (std::uint64_t i = 0; i < iterations; ++i)
    {
#pragma GCC unroll 12
        for (int k = 0; k < 12; ++k)
            a[k] = _mm512_fmadd_ps(a[k], m, b);
    }
    // Summing all twelve chains into sink leaves every result observable, so the compiler cannot
    // remove any of the loop.
    __m512 s = a[0];
    for (int k = 1; k < 12; ++k)
        s = _mm512_add_ps(s, a[k]);
    _mm512_storeu_ps(sink, s);
    // MACs are counted per lane, 12 vectors of 16 floats per iteration, so 2 000 000 iterations
    // give 384 000 000.
    return iterations * 12u * 16u;
}

__attribute__((target("avx2,fma"))) std::uint64_t fmaLoopAvx2(std::uint64_t iterations, float* sink)
{
    __m256 a[12];
    for (int k = 0; k < 12; ++k)
        a[k] = _mm256_set1_ps(1.0f + 0.01f * static_cast<float>(k));
    __m256 m = _mm256_set1_ps(0.9999999f);
    __m256 b = _mm256_set1_ps(1e-7f);
    for (std::uint64_t i = 0; i < iterations; ++i)
    {
#pragma GCC unroll 12
        for (int k = 0; k < 12; ++k)
            a[k] = _mm256_fmadd_ps(a[k], m, b);
    }
    __m256 s = a[0];
    for (int k = 1; k < 12; ++k)
        s = _mm256_add_ps(s, a[k]);
    _mm256_storeu_ps(sink, s);
    // Eight floats per 256-bit vector make 96 MACs per iteration.
    return iterations * 12u * 8u;
}
#endif

// The same twelve chains with one float each, counted as 12 MACs per iteration.
std::uint64_t fmaLoopPortable(std::uint64_t iterations, float* sink)
{
    float a[12];
    for (int k = 0; k < 12; ++k)
        a[k] = 1.0f + 0.01f * static_cast<float>(k);
    for (std::uint64_t i = 0; i < iterations; ++i)
        for (float& v : a)
            v = v * 0.9999999f + 1e-7f;
    float s = 0.0f;
    for (float v : a)
        s += v;
    sink[0] = s;
    return iterations * 12u;
}

using FmaLoop = std::uint64_t (*)(std::uint64_t, float*);

// name becomes the report label, and loop is the function that is measured.
struct PeakIsa
{
    const char* name;
    FmaLoop loop;
};

// Chooses at run time from the CPU's reported features: AVX-512F first, then AVX2 together with
// FMA, otherwise the scalar loop. Builds for other architectures always get the scalar loop.
PeakIsa widestFmaLoop()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx512f"))
        return {"avx512", fmaLoopAvx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return {"avx2", fmaLoopAvx2};
#endif
    return {"scalar", fmaLoopPortable};
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Measured once per program run on thread CPU time (like the benchmarks' rates):
// best of several short runs.
double fmaPeakPerSecond()
{
    // A function-local static: the lambda runs on the first call only, and every later FIR case
    // reuses the value.
    static const double peak = [] {
        const PeakIsa isa = widestFmaLoop();
        float sink[16];
        double best = 0.0;
        for (int run = 0; run < 10; ++run)
        {
            const double start = threadSeconds();
            // Each of the ten runs does 2 000 000 outer iterations. The best rate is kept, so a
            // run that was interrupted does not lower the peak.
            const std::uint64_t macs = isa.loop(2'000'000, sink);
            const double seconds = threadSeconds() - start;
            benchmark::DoNotOptimize(sink);
            best = std::max(best, static_cast<double>(macs) / seconds);
        }
        return best;
    }();
    return peak;
}

// Reports the register-only MAC rate over the library's own timing, labelled with the chosen
// instruction set.
void BM_FmaPeak(benchmark::State& state)
{
    const PeakIsa isa = widestFmaLoop();
    float sink[16];
    std::uint64_t macs = 0;
    for (auto _ : state)
    {
        macs += isa.loop(100'000, sink);
        benchmark::DoNotOptimize(sink);
    }
    // kIsRate divides the summed MACs by the run's elapsed time.
    state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(macs), benchmark::Counter::kIsRate);
    state.SetLabel(isa.name);
}
BENCHMARK(BM_FmaPeak)->Name("FmaPeak/register-only")->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------

void runFir(benchmark::State& state, FirFilter::Kernel kernel)
{
    // Taps, then block size, taken from firSizes or firKernelSizes.
    const auto taps = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<unsigned>(state.range(1));
    FirFilter fir;
    // A kernel that useKernel refuses skips the case, so the forced-kernel cases report errors on
    // processors that lack the kernel.
    if (!fir.useKernel(kernel))
    {
        state.SkipWithError("kernel not supported on this processor");
        return;
    }
    // Fixed seeds, 1 for the taps and 2 for the input, so every case filters the same data.
    fir.setCoefficients(noise(taps, 1));
    fir.setCrossfadeLength(240);
    fir.setBypassed(false);
    const auto in = noise(block, 2);
    std::vector<float> out(block);
    // Thread CPU time brackets the whole loop, including the library's own loop overhead, and
    // feeds only the ofPeak share.
    const double start = threadSeconds();
    for (auto _ : state)
    {
        fir.processBlock(in.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = threadSeconds() - start;
    countSamples(state, block);
    // MACs per sample equal the tap count: 1000 iterations of 64-sample blocks with 4096 taps
    // count 262 144 000.
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["MAC/s"] = benchmark::Counter(samples * static_cast<double>(taps), benchmark::Counter::kIsRate);
    const double peak = fmaPeakPerSecond();
    // A plain value, not a rate, so it prints as measured.
    state.counters["peakMAC/s"] = peak;
    // Share of the FMA peak, on the same thread CPU time as the peak.
    state.counters["ofPeak"] = seconds > 0.0 ? samples * static_cast<double>(taps) / (seconds * peak) : 0.0;
}

// BM_FirFilter uses whatever FirFilter::bestKernel returns; the other three force one kernel each.
void BM_FirFilter(benchmark::State& state) { runFir(state, FirFilter::bestKernel()); }
void BM_FirFilterSse2(benchmark::State& state) { runFir(state, FirFilter::Kernel::Sse2); }
void BM_FirFilterAvx2(benchmark::State& state) { runFir(state, FirFilter::Kernel::Avx2); }
void BM_FirFilterAvx512(benchmark::State& state) { runFir(state, FirFilter::Kernel::Avx512); }

// Twelve cases: three tap counts by four block sizes.
void firSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"taps", "block"});
    // 96: callbacks that alternate a whole tick and half of one.
    for (int taps : {4096, 1024, 64})
        for (int block : {32, 64, 96, 256})
            b->Args({taps, block});
}

// For the forced kernels only 4096 taps are used, at three block sizes.
void firKernelSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"taps", "block"});
    for (int block : {32, 64, 256})
        b->Args({4096, block});
}

BENCHMARK(BM_FirFilter)->Name("FirFilter")->Apply(firSizes);
BENCHMARK(BM_FirFilterAvx512)->Name("FirFilter/avx512")->Apply(firKernelSizes);
BENCHMARK(BM_FirFilterAvx2)->Name("FirFilter/avx2")->Apply(firKernelSizes);
BENCHMARK(BM_FirFilterSse2)->Name("FirFilter/sse2")->Apply(firKernelSizes);

// Per-callback cost of the partitioned filter. Its work repeats every largest
// partition, so each callback position within that pattern gets its own
// median time over many rounds: the medians' maximum is the worst callback
// without the preemptions of a shared machine, their mean the mean callback.
void BM_FirCallbacks(benchmark::State& state)
{
    // Taps and block size from firCallbackSizes.
    const auto taps = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<unsigned>(state.range(1));
    FirFilter fir;
    fir.setCoefficients(noise(taps, 1));
    fir.setBypassed(false);
    const auto in = noise(block, 2);
    std::vector<float> out(block);
    // The period is largestPartition / block with a minimum of 1. Blocks at or above the partition
    // size make every callback the same position.
    const unsigned period = std::max(1u, FirTail::largestPartition / block);
    std::vector<std::vector<double>> times(period);
    // Each position keeps at most 65 536 timings. Once a position is full its calls still run, but
    // they are no longer recorded, which bounds memory.
    for (auto& t : times)
        t.reserve(1 << 16);
    for (auto _ : state)
        for (unsigned p = 0; p < period; ++p)
        {
            // Each callback is timed alone on the wall clock. ClobberMemory sits before the end
            // time, so the call's stores count toward its own measurement.
            const auto start = std::chrono::steady_clock::now();
            fir.processBlock(in.data(), out.data(), block);
            benchmark::ClobberMemory();
            const auto end = std::chrono::steady_clock::now();
            if (times[p].size() < times[p].capacity())
                times[p].push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    // medianPattern reorders each position's timings while it takes the medians.
    const auto [mean, worst] = medianPattern(times);
    // Each benchmark iteration runs one whole pattern of period blocks.
    countSamples(state, static_cast<double>(block) * period);
    state.counters["meanNs"] = mean;
    state.counters["worstNs"] = worst;
    // A ratio of 1 means every callback position costs the same.
    state.counters["worst/mean"] = worst / mean;
}

void firCallbackSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"taps", "block"});
    // Eighteen cases: three tap counts by six block sizes.
    for (int taps : {4096, 2048, 1024})
        for (int block : {32, 64, 128, 256, 512, 1024})
            b->Args({taps, block});
}
BENCHMARK(BM_FirCallbacks)->Name("FirFilter/callbacks")->Apply(firCallbackSizes);

// Where direct form stops being cheaper: the same filter both ways, 64-sample blocks.
void runFirForm(benchmark::State& state, bool partitioned)
{
    const auto taps = static_cast<std::size_t>(state.range(0));
    FirFilter fir;
    // A threshold of 1 makes any length partitioned, while one above maxCoefficients keeps every
    // length in direct form.
    fir.setPartitionedFrom(partitioned ? 1 : FirFilter::maxCoefficients + 1);
    fir.setCoefficients(noise(taps, 1));
    fir.setBypassed(false);
    // Fixed 64-sample blocks, so the tap count is the only variable.
    const auto in = noise(64, 2);
    std::vector<float> out(64);
    for (auto _ : state)
    {
        fir.processBlock(in.data(), out.data(), 64);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, 64);
}
void BM_FirDirect(benchmark::State& state) { runFirForm(state, false); }
void BM_FirPartitioned(benchmark::State& state) { runFirForm(state, true); }
void firCrossoverSizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("taps");
    // Ten tap counts, spaced more densely between 128 and 1024.
    for (int taps : {128, 192, 256, 320, 384, 512, 640, 768, 1024, 2048})
        b->Arg(taps);
}
BENCHMARK(BM_FirDirect)->Name("FirFilter/direct")->Apply(firCrossoverSizes);
BENCHMARK(BM_FirPartitioned)->Name("FirFilter/partitioned")->Apply(firCrossoverSizes);

// ---------------------------------------------------------------------------
// The other processors, 48 kHz, blocks of 32, 64 and 256. "steady" is the
// common case; "ramping" keeps a change in flight on every block.

void blockSizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("block");
    for (int block : {32, 64, 256})
        b->Arg(block);
}

// Passes body a block counter k that starts at 0, so cases can alternate parameters between odd
// and even blocks.
template <class Body>
void runBlocks(benchmark::State& state, Body body)
{
    const auto block = static_cast<unsigned>(state.range(0));
    // Input noise with seed 3, the same for every case at a given block size.
    auto in = noise(block, 3);
    std::vector<float> out(block);
    unsigned long long k = 0;
    for (auto _ : state)
    {
        body(in.data(), out.data(), block, k++);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, block);
}

void BM_GainSteady(benchmark::State& state)
{
    Gain gain;
    gain.setParams(sampleRate, -6.0, false, false);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long) { gain.processBlock(in, out, n); });
}
void BM_GainRamping(benchmark::State& state)
{
    Gain gain;
    gain.setParams(sampleRate, -6.0, false, false);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long k) {
        // Odd k sets −6 and even k sets −3, so every call brings a change. The first call (k = 0)
        // already differs from the initial −6.
        gain.setParams(sampleRate, (k & 1) ? -6.0 : -3.0, false, false);
        gain.processBlock(in, out, n);
    });
}
BENCHMARK(BM_GainSteady)->Name("Gain/steady")->Apply(blockSizes);
BENCHMARK(BM_GainRamping)->Name("Gain/ramping")->Apply(blockSizes);

void BM_SampleDelaySteady(benchmark::State& state)
{
    SampleDelay delay;
    // The delays used below, 1000 and 2000, both stay under the 2400 passed to prepare.
    delay.prepare(2400, sampleRate);
    delay.setParams(1000, false);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long) { delay.processBlock(in, out, n); });
}
void BM_SampleDelayCrossfading(benchmark::State& state)
{
    SampleDelay delay;
    delay.prepare(2400, sampleRate);
    delay.setParams(1000, false);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long k) {
        // Odd k sets 1000 and even k sets 2000, so the first call (k = 0) already changes from the
        // initial 1000.
        delay.setParams((k & 1) ? 1000 : 2000, false);
        delay.processBlock(in, out, n);
    });
}
BENCHMARK(BM_SampleDelaySteady)->Name("SampleDelay/steady")->Apply(blockSizes);
BENCHMARK(BM_SampleDelayCrossfading)->Name("SampleDelay/crossfading")->Apply(blockSizes);

void runArithmetic(benchmark::State& state, ArithmeticProcessor::Operation op)
{
    ArithmeticProcessor arithmetic;
    arithmetic.prepare(sampleRate, 1.0 / 240.0);
    arithmetic.setParams(op, false, -80.0, 20.0);
    // The second operand is its own noise block with seed 4, sized from the same argument
    // runBlocks reads, so it is as long as n.
    const auto b = noise(static_cast<std::size_t>(state.range(0)), 4);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long) {
        arithmetic.processBlock(in, b.data(), out, n);
    });
}
void BM_ArithmeticAdd(benchmark::State& state) { runArithmetic(state, ArithmeticProcessor::Operation::Add); }
void BM_ArithmeticDivide(benchmark::State& state) { runArithmetic(state, ArithmeticProcessor::Operation::Divide); }
BENCHMARK(BM_ArithmeticAdd)->Name("ArithmeticProcessor/add")->Apply(blockSizes);
BENCHMARK(BM_ArithmeticDivide)->Name("ArithmeticProcessor/divide")->Apply(blockSizes);

void runShelf(benchmark::State& state, int order, bool changing)
{
    ShelvingFilterProcessor shelf;
    // Between the cases only the order and, when changing, the fifth value differ.
    shelf.setParams(sampleRate, ShelvingFilterProcessor::Type::Low, order, 200.0, 6.0, 0.7);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long k) {
        if (changing)
            shelf.setParams(sampleRate, ShelvingFilterProcessor::Type::Low, order, 200.0, (k & 1) ? 6.0 : 3.0, 0.7);
        shelf.processBlock(in, out, n);
    });
}
void BM_ShelfFirst(benchmark::State& state) { runShelf(state, 1, false); }
void BM_ShelfSecond(benchmark::State& state) { runShelf(state, 2, false); }
void BM_ShelfChanging(benchmark::State& state) { runShelf(state, 1, true); }
BENCHMARK(BM_ShelfFirst)->Name("ShelvingFilterProcessor/order1")->Apply(blockSizes);
BENCHMARK(BM_ShelfSecond)->Name("ShelvingFilterProcessor/order2")->Apply(blockSizes);
BENCHMARK(BM_ShelfChanging)->Name("ShelvingFilterProcessor/order1-crossfading")->Apply(blockSizes);

void BM_Meter(benchmark::State& state)
{
    MeterProcessor meter;
    meter.prepare(sampleRate);
    // Only the input is read; this process takes the count as an int.
    runBlocks(state, [&](const float* in, float*, unsigned n, unsigned long long) {
        meter.process(in, static_cast<int>(n));
    });
}
void BM_Guard(benchmark::State& state)
{
    OutputSignalGuard guard;
    guard.prepare(sampleRate);
    runBlocks(state, [&](const float* in, float* out, unsigned n, unsigned long long) {
        // The guard's return value is stored into out[0], so its result is used.
        out[0] = static_cast<float>(guard.process(in, static_cast<int>(n)));
    });
}
BENCHMARK(BM_Meter)->Name("MeterProcessor")->Apply(blockSizes);
BENCHMARK(BM_Guard)->Name("OutputSignalGuard")->Apply(blockSizes);

} // namespace
