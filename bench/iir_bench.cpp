/*
 * Times the IIR filters and equalisers on fixed blocks of a two-sine test signal at 48 kHz. Most
 * cases build one filter, set its parameters before timing, and hand a block-processing lambda to
 * runBlocks, which repeats that lambda on the same input and counts samples as items.
 * BiquadCascade and IirWorkload3WayStereo run their own loops so they can report per-section and
 * per-output-channel figures. Filters keep their state across iterations, so the same input block
 * passes through them again and again.
 */
#include "dsp/CrossoverFilterBank.h"
#include "dsp/IirSections.h"
#include "dsp/ParametricEQ.h"
#include "dsp/PeakingFilter.h"
#include "dsp/ShelvingFilters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// ns per sample at 48 kHz: every case reports samples as items processed.

namespace
{
// The sample rate for every filter design in this file.
constexpr double rate = 48000.0;

// Two sines at 0.0917 and 0.711 rad/sample, about 700 Hz and 5.4 kHz at 48 kHz. Their peak stays
// under 0.35.
std::vector<float> testSignal(std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.25 * std::sin(0.0917 * double(i)) + 0.1 * std::sin(0.711 * double(i)));
    return x;
}

// The process callable takes input, output and a sample count. The same input block is fed on
// every iteration, and the output is forced to memory.
template <typename Process>
void runBlocks(benchmark::State& state, Process&& process)
{
    // Block size from the first argument: 32, 64 or 256 in the registrations below.
    const auto blockSize = static_cast<unsigned>(state.range(0));
    const auto input = testSignal(blockSize);
    std::vector<float> output(blockSize);
    for (auto _ : state)
    {
        process(input.data(), output.data(), blockSize);
        benchmark::DoNotOptimize(output.data());
        // ClobberMemory makes the compiler treat all memory as read and written, so the block's
        // stores cannot be dropped or hoisted out of the loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockSize);
}

// One second-order low-pass at 1 kHz with the Q of 1/√2.
void Biquad(benchmark::State& state)
{
    LowPassFilter2nd filter(rate);
    filter.setParams(1000.0, 0.7071067811865476);
    runBlocks(state, [&](const float* in, float* out, unsigned n) { filter.processBlock(in, out, n); });
}

// Parameters are set once before timing and never changed during the run.
void PeakingFilterSteady(benchmark::State& state)
{
    PeakingFilter filter;
    filter.setParams(rate, 1000.0, 6.0, 1.0);
    runBlocks(state, [&](const float* in, float* out, unsigned n) { filter.processBlock(in, out, n); });
}

// A crossfade always running: the per-sample path with two sections.
void PeakingFilterCrossfading(benchmark::State& state)
{
    PeakingFilter filter;
    filter.setParams(rate, 1000.0, 6.0, 1.0);
    bool flip = false;
    runBlocks(state, [&](const float* in, float* out, unsigned n) {
        // A new target is set only after the previous crossfade has finished, alternating the
        // third value between 3 and 6. The assignment toggles flip before it is tested, so the
        // first change uses 3.
        if (! filter.isCrossfading())
            filter.setParams(rate, 1000.0, (flip = ! flip) ? 3.0 : 6.0, 1.0);
        filter.processBlock(in, out, n);
    });
}

void ButterworthLowPass8th(benchmark::State& state)
{
    LowPassFilterButterworth8th filter(rate);
    filter.setParams(1000.0);
    runBlocks(state, [&](const float* in, float* out, unsigned n) { filter.processBlock(in, out, n); });
}

// Sections of a cascade in series, as the crossover banks and the
// equalisers run them; reports the time per section and sample.
void BiquadCascade(benchmark::State& state)
{
    // Section count and block size come from the two-argument product below, which makes 12 cases.
    const auto count = static_cast<unsigned>(state.range(0));
    const auto blockSize = static_cast<unsigned>(state.range(1));
    // sections is sized once and never grows, so the pointers taken into it stay valid.
    std::vector<BiquadSection> sections(count);
    std::vector<BiquadSection*> cascade;
    for (unsigned k = 0; k < count; ++k)
    {
        BiquadCoefficients c;
        // Centres grow 1.5× per section from 60 Hz: section 3 sits at 60·3.375 = 202.5 Hz and
        // section 8 near 1538 Hz. Even sections get −4, odd ones 3.
        IirDesign::peaking(rate, 60.0 * std::pow(1.5, double(k)), k % 2 ? 3.0 : -4.0, 1.4, c);
        sections[k].setCoefficients(c);
        cascade.push_back(&sections[k]);
    }
    const auto input = testSignal(blockSize);
    std::vector<float> output(blockSize);
    for (auto _ : state)
    {
        processBiquadCascade(cascade.data(), count, input.data(), output.data(), blockSize);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    const auto samples = static_cast<double>(state.iterations()) * blockSize;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // kIsRate with kInvert turns the section-sample count into time per section and sample. For
    // example, 10 sections on 64-sample blocks count 640 per iteration.
    state.counters["per_section_sample"] =
        benchmark::Counter(samples * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Cycles through the eight types twice, with frequencies growing 1.45× from 40 Hz (band 4 at about
// 177 Hz). The last argument alternates between 4 on odd bands and −3 on even ones.
void configureAllBands(ParametricEQ16Band& eq)
{
    const ParametricEQ::FilterType types[] = { ParametricEQ::LowShelf, ParametricEQ::Peaking, ParametricEQ::Peaking,
                                               ParametricEQ::HighShelf, ParametricEQ::Peaking, ParametricEQ::LowPass2nd,
                                               ParametricEQ::HighPass2nd, ParametricEQ::Peaking };
    for (unsigned band = 0; band < 16; ++band)
        eq.setBandParams(band, types[band % 8], 40.0 * std::pow(1.45, double(band)), 1.2, band % 2 ? 4.0 : -3.0);
}

void ParametricEQ16BandAllActive(benchmark::State& state)
{
    ParametricEQ16Band eq(rate);
    configureAllBands(eq);
    runBlocks(state, [&](const float* in, float* out, unsigned n) { eq.processBlock(in, out, n); });
}

// One active band, fifteen disabled: the usual IIR Filter Block.
void ParametricEQ16BandOneActive(benchmark::State& state)
{
    ParametricEQ16Band eq(rate);
    configureAllBands(eq);
    // Disabling bands 1–15 leaves band 0, a low shelf from configureAllBands, as the only enabled
    // band.
    for (unsigned band = 1; band < 16; ++band)
        eq.setBandEnabled(band, false);
    eq.reset();
    runBlocks(state, [&](const float* in, float* out, unsigned n) { eq.processBlock(in, out, n); });
}
// Ten of sixteen bands in use, the rest beyond the band count.
void ParametricEQ16BandTenActive(benchmark::State& state)
{
    ParametricEQ16Band eq(rate);
    for (unsigned band = 0; band < 16; ++band)
    {
        // All sixteen bands get peaking parameters before bands 10–15 are disabled, so the
        // disabled bands still hold settings.
        eq.setBandParams(band, ParametricEQ::Peaking, 40.0 * std::pow(1.45, double(band)), 1.2, band % 2 ? 4.0 : -3.0);
        eq.setBandEnabled(band, band < 10);
    }
    eq.reset();
    runBlocks(state, [&](const float* in, float* out, unsigned n) { eq.processBlock(in, out, n); });
}

// The IIR part of a 3-way stereo crossover: six outputs, each with its
// Linkwitz-Riley 24 dB/oct band limits (low-pass for the woofer, both for the
// mid, high-pass for the tweeter) and an IIR Filter block with ten of its
// sixteen bands in use. Items are output channel-samples.
void IirWorkload3WayStereo(benchmark::State& state)
{
    // One output chain: an optional high-pass bank, an optional low-pass bank, an equaliser, and a
    // scratch buffer filtered in place.
    struct Output
    {
        std::unique_ptr<HighPassFilterBank> highPass;
        std::unique_ptr<LowPassFilterBank> lowPass;
        std::unique_ptr<ParametricEQ16Band> eq;
        std::vector<float> buffer;
    };
    const auto blockSize = static_cast<unsigned>(state.range(0));
    const double crossovers[2] = { 500.0, 3500.0 };
    std::vector<Output> outputs(6);
    for (unsigned o = 0; o < outputs.size(); ++o)
    {
        auto& out = outputs[o];
        // way 0 is the woofer, 1 the mid and 2 the tweeter; outputs 0–2 and 3–5 form the two
        // channels. The high-pass uses crossovers[way - 1] and the low-pass crossovers[way], so
        // the mid is limited to 500–3500 Hz.
        const unsigned way = o % 3;
        if (way > 0)
        {
            out.highPass = std::make_unique<HighPassFilterBank>(rate);
            out.highPass->setParams(CrossoverFilterType::linkwitzRiley, 4, crossovers[way - 1], 0.7071067811865476);
            out.highPass->reset();
        }
        if (way < 2)
        {
            out.lowPass = std::make_unique<LowPassFilterBank>(rate);
            out.lowPass->setParams(CrossoverFilterType::linkwitzRiley, 4, crossovers[way], 0.7071067811865476);
            out.lowPass->reset();
        }
        out.eq = std::make_unique<ParametricEQ16Band>(rate);
        for (unsigned band = 0; band < 16; ++band)
        {
            // Each output shifts its band frequencies by 10 Hz per output index, e.g. output 5's
            // band 0 sits at 100 Hz instead of 50, so the six equalisers differ.
            out.eq->setBandParams(band, ParametricEQ::Peaking, 50.0 * std::pow(1.5, double(band)) + 10.0 * o, 1.5,
                                  band % 2 ? 2.5 : -3.5);
            out.eq->setBandEnabled(band, band < 10);
        }
        out.eq->reset();
        out.buffer.resize(blockSize);
    }
    const auto input = testSignal(blockSize);
    for (auto _ : state)
    {
        for (auto& out : outputs)
        {
            float* b = out.buffer.data();
            // Copying the input each time makes every chain filter the same block, not its own
            // previous output.
            std::copy(input.begin(), input.end(), b);
            if (out.highPass)
                out.highPass->processBlock(b, b, blockSize);
            if (out.lowPass)
                out.lowPass->processBlock(b, b, blockSize);
            out.eq->processBlock(b, b, blockSize);
            benchmark::DoNotOptimize(b);
        }
        benchmark::ClobberMemory();
    }
    // Items are samples times six outputs: a 64-sample block counts as 384.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockSize
                            * static_cast<std::int64_t>(outputs.size()));
}
} // namespace

// Name replaces the function name in the report; each Arg adds one block-size case.
BENCHMARK(Biquad)->Name("Biquad")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(PeakingFilterSteady)->Name("PeakingFilter")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(PeakingFilterCrossfading)->Name("PeakingFilter/Crossfading")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(ButterworthLowPass8th)->Name("LowPassFilterButterworth8th")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BiquadCascade)->Name("BiquadCascade")->ArgNames({ "sections", "block" })->ArgsProduct({ { 1, 2, 4, 8, 10, 16 }, { 64, 256 } });
BENCHMARK(ParametricEQ16BandAllActive)->Name("ParametricEQ16Band")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(ParametricEQ16BandOneActive)->Name("ParametricEQ16Band/OneActive")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(ParametricEQ16BandTenActive)->Name("ParametricEQ16Band/TenActive")->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(IirWorkload3WayStereo)->Name("IirWorkload3WayStereo")->Arg(64)->Arg(256);
