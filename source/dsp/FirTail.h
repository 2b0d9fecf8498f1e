#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/AlignedFloats.h"

struct FirFftPlan;

// A long FIR as partitioned FFT convolution whose output is ready when it is
// due, so that it adds no latency.
//
// Work happens once every `tick` samples, whatever the callback size. Levels
// of growing partition size cover growing stretches of taps. The first
// (partition = tick) covers the taps from 0 on: when a callback hands over a
// whole tick at once (processTick), its input is all there before its
// output is due, so the tick's own taps go through the transform with the
// rest (uniformly partitioned overlap-save). Otherwise the owner runs the
// first `tick` taps in direct form and process adds the rest, computed one
// tick ahead. Either way may follow the other at any tick: the products for
// the taps past the head are always made a tick ahead; only the head's
// product and the inverse wait to see how the next tick arrives.
// Every later level (partition P) starts at tap 2P, so its next output block
// depends only on input that was complete a whole partition earlier, and its
// transform, products and inverse are spread over the ticks of that partition
// instead of landing in one call. Those later levels run half a tick after
// the first one.
// Spectra are split into real and imaginary runs so that the products are
// plain vector loops; the Nyquist bin, real like the DC bin, rides in the DC
// bin's imaginary slot, so a run is exactly one partition long.
class FirTail
{
public:
    static constexpr unsigned tick = 64;
    // Partition of the last level: the work pattern repeats every this many samples.
    static constexpr unsigned largestPartition = 256;

    // Splits the coefficients into partitions and transforms them; makes the
    // FFT plans it needs. Allocates: message thread only. A count of tick or
    // fewer leaves the tail empty.
    void prepare(const float* coefficients, std::size_t count);
    void clear() noexcept;
    bool empty() const noexcept { return levels.empty(); }

    bool atTick() const noexcept { return phase == 0; }
    // Samples left before the next tick or half tick; process() never takes more.
    unsigned untilTick() const noexcept { return phase < tick / 2 ? tick / 2 - phase : tick - phase; }
    // Records `count` inputs and adds the output of the taps past the first
    // tick for them to y (null: the output is dropped, the history still
    // advances). Runs the tick's share of transform work when the tick completes.
    void process(const float* x, float* y, unsigned count) noexcept;
    // At a tick: records a whole tick of inputs and writes the whole filter's
    // output for them to y (null: dropped). x and y must not overlap.
    void processTick(const float* x, float* y) noexcept;

private:
    struct Level
    {
        unsigned partition = 0;
        unsigned ratio = 1;    // partition / tick: ticks per output block
        unsigned segments = 0; // partitions of taps on this level
        unsigned bins = 0;     // partition: DC to below Nyquist, Nyquist in the DC's imaginary slot
        unsigned step = 0;     // tick within the current output block
        unsigned newest = 0;   // delay-line slot of the newest input spectrum
        const FirFftPlan* plan = nullptr;
        AlignedFloats spectra;     // segments × (re run, im run) of the taps, pre-scaled
        AlignedFloats delayLine;   // segments × (re, im) of the latest input windows
        AlignedFloats accumulator; // re, im
        AlignedFloats time;        // 2 × partition samples of the inverse
        AlignedFloats packed;      // interleaved complex bins for FFTW
    };

    // The first level (which = 0) at a tick, the later ones (which = 1) half a
    // tick later, so that callbacks shorter than a tick share the work.
    // boundary: ring position of the tick the work belongs to.
    void runLevels(std::size_t which, std::uint32_t boundary) noexcept;
    void forward(Level& level, std::uint32_t boundary) noexcept;
    // Back to samples: the newest partition of the overlap-save result.
    const float* inverse(Level& level) noexcept;
    void multiply(Level& level, unsigned from, unsigned to, unsigned newestSegment, bool accumulate) noexcept;

    std::vector<Level> levels;
    AlignedFloats input;  // ring of the latest inputs, written twice so that every window is one run
    AlignedFloats output; // ring of the tail output computed ahead
    std::uint32_t clock = 0; // ring position of the next sample
    std::uint32_t phase = 0; // samples since the last tick
    // The first level's accumulator holds the products for the tick starting
    // at the clock, all but the head's, not yet transformed back.
    bool headPending = false;
};
