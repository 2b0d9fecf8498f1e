// Cost of the Computer Audio ring per second of audio at 48 kHz: the capture
// thread's write of one block and the audio thread's resampling read.

#include "engine/ComputerAudioCapture.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kBlock = 256;

// One capture block written and one output block read, with the reader a
// little behind so that it interpolates (the drift term is never exactly 1).
void captureRingBlock(benchmark::State& state)
{
    static speaker::CaptureRing ring;
    ring.reset(48000.0, 48000.0, kBlock);
    ring.setActive(true);
    std::vector<float> interleaved(static_cast<size_t>(kBlock) * 2, 0.25f);
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < 8; ++i)
        ring.write(interleaved.data(), kBlock, 2);
    for (auto _ : state)
    {
        ring.write(interleaved.data(), kBlock, 2);
        benchmark::DoNotOptimize(ring.readStereo(left.data(), right.data(), kBlock));
        benchmark::DoNotOptimize(left.data());
    }
    // CPU time per second of audio is 48 000 / items per second.
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(captureRingBlock);
} // namespace
