#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/AlignedFloats.h"
#include "dsp/FirTail.h"
#include "dsp/simd/FirKernels.h"

// FIR of up to 4096 taps with a click-free bypass crossfade and no latency.
//
// Short filters run in direct form. Longer ones, from `partitionFrom` taps,
// run as partitioned FFT convolution (see FirTail): whole ticks that a
// callback hands over at once go through the transform entirely, and samples
// that arrive in smaller pieces get the first `headLength` taps in direct
// form plus the rest from the transform, computed a tick ahead. The result is
// the direct convolution within float rounding either way.
//
// The direct history is one linear run of samples in time order: the taps
// (rounded up to a multiple of 16) before the write position are always the
// latest inputs, so a whole block of outputs is one contiguous correlation.
// When the run is full, the newest taps are copied back to the front, which
// costs one copy of the taps every few thousand samples instead of a modulo
// per sample.
class FirFilter
{
public:
    static constexpr std::size_t maxCoefficients = 4096;
    // Taps in direct form when a tick arrives in pieces; also the step of the partitioned tail.
    static constexpr std::size_t headLength = FirTail::tick;
    // From this length on the filter runs partitioned: below it, direct form
    // is cheaper (measured with the FirFilter benchmarks, at 32 to 96-sample buffers).
    static constexpr std::size_t partitionedFrom = 256;

    enum class Kernel
    {
        Scalar,
        Sse2,
        Avx2,
        Avx512
    };

    // Starts as a unity filter without buffers: it passes samples through
    // until the first setCoefficients, which allocates them.
    FirFilter();

    // Throws std::invalid_argument on a bad set and then keeps the current one.
    // Allocates; never call it while the audio thread can reach this filter.
    void setCoefficients(const std::vector<float>& coefficients);
    const std::vector<float>& getCoefficients() const { return coefficients; }
    // False until setCoefficients has given the filter its buffers.
    bool isPrepared() const { return paddedTaps != 0; }
    // Back to the unbuffered unity filter, freeing its memory. Same rule as setCoefficients.
    void release();

    // Length from which the taps past the head are partitioned (default
    // partitionedFrom); for benchmarks that compare both forms. Takes effect
    // at the next setCoefficients.
    void setPartitionedFrom(std::size_t count) { partitionFrom = count; }

    void setCrossfadeLength(std::uint32_t samples) { crossfadeLength = samples; }
    void setBypassed(bool shouldBypass);
    bool isBypassed() const { return bypassed; }

    void processBlock(const float* in, float* out, unsigned n) noexcept;
    void reset();

    // Widest kernel this processor runs; chosen automatically at construction.
    static Kernel bestKernel();
    static bool isKernelSupported(Kernel kernel);
    // Forces a kernel (for tests and benchmarks); false if the processor lacks it.
    bool useKernel(Kernel kernel);
    Kernel activeKernel() const { return kernel; }

private:
    void allocateFor(std::size_t count);
    void clearHistory();
    // A whole tick through the tail alone, head included.
    void runTick(const float* fresh, float* y) noexcept;
    // The head in direct form, plus the tail's taps past it.
    void runDirect(const float* fresh, float* y, unsigned count) noexcept;
    // The bypass crossfade over a computed block.
    void mix(const float* fresh, float* y, unsigned count) noexcept;

    std::vector<float> coefficients{1.0f};

    // Reversed direct-form coefficients (all of them, or the head), front-padded
    // with zeros to `paddedTaps`, 64-byte aligned.
    AlignedFloats taps;
    std::uint32_t paddedTaps = 0;
    // History run: paddedTaps + chunk + kernel overread floats.
    AlignedFloats history;
    std::uint32_t historyLength = 0;
    std::uint32_t writeIndex = 0;

    // The partitioned form; empty when the whole filter runs in direct form.
    FirTail tail;
    std::size_t partitionFrom = partitionedFrom;

    Kernel kernel = Kernel::Scalar;
    FirKernelFunction kernelFunction = nullptr;

    std::uint32_t crossfadeLength = 240;
    std::uint32_t crossfadeTotal = 0;
    std::uint32_t crossfadeRemaining = 0;
    float mixCurrent = 0.0f; // 0 = filtered, 1 = dry
    float mixStart = 0.0f;
    float mixTarget = 0.0f;
    bool bypassed = false;
    bool configured = false;
};
