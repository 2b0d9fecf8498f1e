/*
 * Tests FirFilter for exact identity on unit taps, accuracy against a double-precision convolution
 * across kernels, tap counts and block patterns, in-place use, rejection of bad coefficient sets,
 * bypass crossfades, lazy buffers, reset and copies, and absence of allocation or locking while
 * processing. Helper functions build seeded random signals, the reference convolution and its
 * error bound, and feed a filter with a cycling list of block sizes. Later tests drive the
 * transform, unfold, fold and spectrum-product kernels directly against plain double DFTs. Every
 * kernel enters only when the running CPU supports it.
 */
#include "dsp/FirFilter.h"
#include "dsp/simd/FirKernels.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// A fixed seed makes every signal reproducible; values are uniform in -1 ... 1.
std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Double-precision convolution with zero initial state, plus the bound on the
// float error: sum of |h[k] x[n-k]| times a few ulps per accumulated term.
struct Reference
{
    // The exact double sum per output sample.
    std::vector<double> value;
    // Sum of absolute terms per sample, used to scale the allowed float error.
    std::vector<double> magnitude;
};

Reference convolve(const std::vector<float>& h, const std::vector<float>& x)
{
    Reference r{std::vector<double>(x.size()), std::vector<double>(x.size())};
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0, mag = 0.0;
        // k <= n treats samples before the start as zero, matching a filter with cleared history;
        // output 0 uses only h[0] x[0].
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
        {
            const double term = static_cast<double>(h[k]) * static_cast<double>(x[n - k]);
            sum += term;
            mag += std::abs(term);
        }
        r.value[n] = sum;
        r.magnitude[n] = mag;
    }
    return r;
}

// Block sizes cycle, and the last block is cut to what remains. Example: 5000 samples with 1, 31,
// 64, 257, 1000 take three full cycles of 1353 to 4059, then 1, 31, 64, 257 to 4412, then a final
// block of 588.
std::vector<float> runInBlocks(FirFilter& fir, const std::vector<float>& x, const std::vector<unsigned>& blocks)
{
    std::vector<float> y(x.size());
    std::size_t pos = 0, b = 0;
    while (pos < x.size())
    {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(blocks[b++ % blocks.size()], x.size() - pos));
        fir.processBlock(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}

// Only kernels that isKernelSupported reports for this machine are returned, so tests never force
// one the CPU lacks.
std::vector<FirFilter::Kernel> availableKernels()
{
    std::vector<FirFilter::Kernel> kernels;
    for (auto k : {FirFilter::Kernel::Scalar, FirFilter::Kernel::Sse2, FirFilter::Kernel::Avx2,
                   FirFilter::Kernel::Avx512})
        if (FirFilter::isKernelSupported(k))
            kernels.push_back(k);
    return kernels;
}

std::string kernelName(FirFilter::Kernel k)
{
    switch (k)
    {
        case FirFilter::Kernel::Scalar: return "scalar";
        case FirFilter::Kernel::Sse2: return "sse2";
        case FirFilter::Kernel::Avx2: return "avx2";
        case FirFilter::Kernel::Avx512: return "avx512";
    }
    // Covers a value outside the listed enumerators.
    return "?";
}
} // namespace

TEST(FirFilter, DefaultAndSingleUnitTapPassInputBitForBit)
{
    const auto x = randomSignal(5000, 1);
    for (auto kernel : availableKernels())
    {
        SCOPED_TRACE(kernelName(kernel));
        FirFilter fresh;
        ASSERT_TRUE(fresh.useKernel(kernel));
        FirFilter unit;
        ASSERT_TRUE(unit.useKernel(kernel));
        unit.setCoefficients({1.0f});
        for (FirFilter* fir : {&fresh, &unit})
        {
            // Uneven and cyclic block sizes, so no block boundary may disturb the exact
            // pass-through.
            const auto y = runInBlocks(*fir, x, {1, 31, 64, 257, 1000});
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(y[i], x[i]) << "sample " << i;
        }
    }
}

TEST(FirFilter, MatchesDoubleReferenceForEveryKernelLengthAndBlocking)
{
    // Lengths include 1, odd sizes, powers of two with their neighbours, and 4096, the largest
    // count setCoefficients accepts.
    const std::vector<std::size_t> lengths{1, 7, 16, 17, 64, 4095, 4096};
    const std::vector<std::vector<unsigned>> blockings{{1}, {31}, {32}, {64}, {256}, {3, 17, 200, 1, 513, 48}, {5000}};
    const auto x = randomSignal(9000, 2);
    for (std::size_t taps : lengths)
    {
        // The seed depends on the length, so each length gets its own coefficients.
        const auto h = randomSignal(taps, static_cast<unsigned>(100 + taps));
        const auto ref = convolve(h, x);
        for (auto kernel : availableKernels())
            for (const auto& blocks : blockings)
            {
                // Per-sample blocks of a long filter through the slow reference kernel add nothing.
                if (kernel == FirFilter::Kernel::Scalar && taps > 64 && blocks.size() == 1 && blocks[0] < 32)
                    continue;
                SCOPED_TRACE(kernelName(kernel) + " taps " + std::to_string(taps) + " first block "
                             + std::to_string(blocks[0]));
                FirFilter fir;
                ASSERT_TRUE(fir.useKernel(kernel));
                fir.setCoefficients(h);
                const auto y = runInBlocks(fir, x, blocks);
                for (std::size_t i = 0; i < x.size(); ++i)
                {
                    // Rounding grows like the square root of the number of terms in practice.
                    const double bound = 1e-7 + 2.0 * std::sqrt(static_cast<double>(taps)) * 6e-8 * ref.magnitude[i];
                    ASSERT_NEAR(y[i], ref.value[i], bound) << "sample " << i;
                }
            }
    }
}

TEST(FirFilter, ProcessesInPlace)
{
    const auto x = randomSignal(3000, 3);
    const auto h = randomSignal(300, 4);
    FirFilter a, b;
    a.setCoefficients(h);
    b.setCoefficients(h);
    auto inPlace = x;
    std::vector<float> outOfPlace(x.size());
    // One 3000-sample block with 300 taps, so in place the output overwrites input the convolution
    // still reads within the block.
    a.processBlock(inPlace.data(), inPlace.data(), static_cast<unsigned>(x.size()));
    b.processBlock(x.data(), outOfPlace.data(), static_cast<unsigned>(x.size()));
    EXPECT_EQ(inPlace, outOfPlace);
}

TEST(FirFilter, RejectsBadCoefficientSetsAndKeepsTheCurrentOne)
{
    struct Case
    {
        std::vector<float> coefficients;
        const char* message;
    };
    // Both empty and 4097-tap sets exceed the 1 to 4096 range; NaN and either infinity must be
    // rejected with the exact messages below.
    const std::vector<Case> cases{
        {{}, "FIR coefficient count must be between 1 and 4096."},
        {std::vector<float>(4097, 0.1f), "FIR coefficient count must be between 1 and 4096."},
        {{0.5f, std::nanf(""), 0.25f}, "FIR coefficients must be finite numbers."},
        {{0.5f, INFINITY}, "FIR coefficients must be finite numbers."},
        {{-INFINITY}, "FIR coefficients must be finite numbers."},
    };
    const std::vector<float> good{0.5f, 0.25f};
    const auto x = randomSignal(256, 5);
    for (const auto& c : cases)
    {
        FirFilter fir;
        fir.setCoefficients(good);
        std::vector<float> before(128);
        fir.processBlock(x.data(), before.data(), 128);
        try
        {
            fir.setCoefficients(c.coefficients);
            // Reached only when setCoefficients did not throw.
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(fir.getCoefficients(), good);
        // History survives too: the next block continues the same convolution.
        std::vector<float> after(128);
        fir.processBlock(x.data() + 128, after.data(), 128);
        // With taps 0.5 and 0.25, the next block's first output needs x[127] from the previous
        // block, so it checks the history survived the rejected call.
        EXPECT_FLOAT_EQ(after[0], 0.5f * x[128] + 0.25f * x[127]);
    }
    FirFilter full;
    // 4096 is the upper edge of the accepted range, and all-zero taps are finite and allowed.
    EXPECT_NO_THROW(full.setCoefficients(std::vector<float>(4096, 0.0f)));
}

TEST(FirFilter, BypassCrossfadesLinearlyAndLandsExactly)
{
    // Gain-only filter on a constant makes the crossfade directly visible.
    constexpr unsigned fade = 240;
    FirFilter fir;
    fir.setCoefficients({0.5f});
    fir.setCrossfadeLength(fade);
    fir.setBypassed(false); // first call: no fade
    const std::vector<float> ones(1000, 1.0f);
    std::vector<float> y(1000);
    fir.processBlock(ones.data(), y.data(), 100);
    // Unbypassed, the single 0.5 tap halves the constant input.
    EXPECT_EQ(y[0], 0.5f);

    fir.setBypassed(true);
    // Split across blocks on purpose.
    fir.processBlock(ones.data(), y.data(), 100);
    fir.processBlock(ones.data(), y.data() + 100, 300);
    // 0.5 over 240 samples is 1/480 per sample, from the filtered 0.5 to the dry 1.0.
    const float step = 0.5f / fade;
    float previous = 0.5f;
    for (unsigned i = 0; i < fade; ++i)
    {
        // Each sample rises by exactly one step across the 100/300 block split, so the fade
        // position carries over between calls.
        EXPECT_NEAR(y[i] - previous, step, 1e-6f) << i;
        previous = y[i];
    }
    // Starting at fade - 1 requires the last fade sample to land exactly on 1.0, not just near it.
    for (unsigned i = fade - 1; i < 400; ++i)
        ASSERT_EQ(y[i], 1.0f) << i;

    fir.setBypassed(false);
    fir.processBlock(ones.data(), y.data(), 300);
    // Going back, the fade runs the other way: the first sample is one step below the dry 1.0 and
    // the last fade sample is exactly 0.5.
    EXPECT_NEAR(y[0], 1.0f - step, 1e-6f);
    EXPECT_EQ(y[fade - 1], 0.5f);
    EXPECT_EQ(y[299], 0.5f);
}

TEST(FirFilter, BypassedFilterKeepsItsHistorySoUnbypassIsSeamless)
{
    // Direct form, and the partitioned form in whole ticks and in pieces.
    const auto x = randomSignal(2000, 6);
    for (std::size_t taps : {100, 4096})
        for (unsigned block : {1000u, 64u})
        {
            SCOPED_TRACE("taps " + std::to_string(taps) + " block " + std::to_string(block));
            const auto h = randomSignal(taps, 7);
            FirFilter reference, bypassedOnce;
            reference.setCoefficients(h);
            bypassedOnce.setCoefficients(h);
            bypassedOnce.setBypassed(true);
            bypassedOnce.setCrossfadeLength(10);
            std::vector<float> a(x.size()), b(x.size());
            // Rounds 1000 up to a block multiple so unbypass happens on a block start: 1000 for
            // 1000-sample blocks, 1024 for 64-sample blocks.
            const std::size_t unbypassAt = (1000 + block - 1) / block * block;
            for (std::size_t pos = 0; pos < x.size(); pos += block)
            {
                const auto n = static_cast<unsigned>(std::min<std::size_t>(block, x.size() - pos));
                reference.processBlock(x.data() + pos, a.data() + pos, n);
                if (pos == unbypassAt)
                    bypassedOnce.setBypassed(false);
                bypassedOnce.processBlock(x.data() + pos, b.data() + pos, n);
            }
            // While bypassed the output is exactly the input; the first 1000 samples lie before
            // unbypass for both block sizes.
            ASSERT_TRUE(std::equal(x.begin(), x.begin() + 1000, b.begin()));
            // Ten samples after unbypass the fade is over and the output matches the
            // never-bypassed filter bit for bit, so convolution and history kept running during
            // bypass.
            for (std::size_t i = unbypassAt + 10; i < 2000; ++i)
                ASSERT_EQ(a[i], b[i]) << i;
        }
}

TEST(FirFilter, UnusedFilterHoldsNoBuffersUntilItsFirstCoefficients)
{
    const auto x = randomSignal(2000, 12);
    const auto h = randomSignal(600, 13);
    FirFilter fir;
    EXPECT_FALSE(fir.isPrepared());
    std::vector<float> y(x.size());
    {
        // Unbuffered it is still the unity filter, bypass fades included, and runs without allocating.
        corvana::test::RealtimeGuard guard;
        fir.processBlock(x.data(), y.data(), 700);
        fir.setBypassed(true);
        fir.processBlock(x.data() + 700, y.data() + 700, 600);
        fir.setBypassed(false);
        fir.processBlock(x.data() + 1300, y.data() + 1300, 700);
        EXPECT_EQ(guard.allocations(), 0u);
    }
    EXPECT_EQ(y, x);

    FirFilter reference;
    reference.setCoefficients(h);
    const auto expected = runInBlocks(reference, x, {64});
    // Output equal to a fresh filter's shows nothing from the earlier unity processing carries
    // into the new coefficients.
    fir.setCoefficients(h);
    EXPECT_TRUE(fir.isPrepared());
    EXPECT_EQ(runInBlocks(fir, x, {64}), expected);

    // After release the filter is unprepared again and reports the single unity tap.
    fir.release();
    EXPECT_FALSE(fir.isPrepared());
    EXPECT_EQ(fir.getCoefficients(), std::vector<float>{1.0f});
    // A copy of a released filter passes input through unchanged.
    FirFilter copy(fir);
    EXPECT_EQ(runInBlocks(copy, x, {64}), x);
    fir.setCoefficients(h);
    EXPECT_EQ(runInBlocks(fir, x, {64}), expected);
}

TEST(FirFilter, ResetClearsHistoryAndCopiesAreIndependent)
{
    const auto x = randomSignal(600, 8);
    FirFilter fir;
    fir.setCoefficients(randomSignal(50, 9));
    std::vector<float> first(600), second(600), copied(600);
    fir.processBlock(x.data(), first.data(), 300);
    // The copy takes the history at sample 300, so both continue with identical output for the
    // second half.
    FirFilter copy(fir);
    fir.processBlock(x.data() + 300, first.data() + 300, 300);
    copy.processBlock(x.data() + 300, copied.data() + 300, 300);
    EXPECT_TRUE(std::equal(first.begin() + 300, first.end(), copied.begin() + 300));
    // After reset, running from the start again must reproduce the first run exactly.
    fir.reset();
    fir.processBlock(x.data(), second.data(), 300);
    fir.processBlock(x.data() + 300, second.data() + 300, 300);
    EXPECT_EQ(first, second);
}

TEST(FirFilter, ProcessingNeitherAllocatesNorLocks)
{
    const auto x = randomSignal(4096, 10);
    std::vector<float> y(x.size());
    FirFilter fir;
    fir.setCoefficients(randomSignal(4096, 11));
    fir.setCrossfadeLength(240);
    corvana::test::RealtimeGuard guard;
    // Every block size including 1, with 4096 taps, 100 blocks in all, and then a bypass fade each
    // way, must run with no allocation and no lock.
    for (unsigned block : {1u, 32u, 64u, 256u, 1024u})
        for (int i = 0; i < 20; ++i)
            fir.processBlock(x.data(), y.data(), block);
    fir.setBypassed(true);
    fir.processBlock(x.data(), y.data(), 512);
    fir.setBypassed(false);
    fir.processBlock(x.data(), y.data(), 512);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

namespace
{
// Output error against the double-precision reference, in dB relative to the reference's power.
double errorDb(const std::vector<float>& y, const std::vector<double>& ref, std::size_t from, std::size_t to)
{
    // Returns 10 log10 of error energy over reference energy; the 1e-300 floor keeps an exact
    // match finite. Error energy 1e-12 against reference energy 1 gives -120 dB.
    double error = 0.0, signal = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double e = static_cast<double>(y[i]) - ref[i];
        error += e * e;
        signal += ref[i] * ref[i];
    }
    return 10.0 * std::log10(std::max(error, 1e-300) / signal);
}

// A measured-looking response: noise under a decaying envelope.
std::vector<float> decayingResponse(std::size_t taps, unsigned seed)
{
    auto h = randomSignal(taps, seed);
    for (std::size_t k = 0; k < taps; ++k)
        h[k] *= static_cast<float>(std::exp(-3.0 * static_cast<double>(k) / static_cast<double>(taps)));
    return h;
}
} // namespace

TEST(FirFilter, LongFiltersMatchDirectConvolutionAtEveryBufferSize)
{
    const auto x = randomSignal(6000, 12);
    struct Case
    {
        std::vector<float> h;
        std::vector<unsigned> buffers;
    };
    std::vector<unsigned> everyBuffer;
    // Every buffer size from 32 to 1024, 993 sizes, for the first case.
    for (unsigned b = 32; b <= 1024; ++b)
        everyBuffer.push_back(b);
    // The lengths partitionedFrom and one below it sit on either side of that constant; 1025 and
    // 2500 are odd lengths between.
    const std::vector<Case> cases{
        {decayingResponse(4096, 13), everyBuffer},
        {randomSignal(4096, 14), {32, 64, 100, 256, 1024}},
        {decayingResponse(FirFilter::partitionedFrom, 15), {32, 48, 64, 1024}},
        {decayingResponse(FirFilter::partitionedFrom - 1, 23), {32, 64}},
        {decayingResponse(1025, 16), {32, 64, 96, 512}},
        {decayingResponse(2500, 17), {32, 64, 128, 333, 1024}},
    };
    for (const auto& c : cases)
    {
        const auto ref = convolve(c.h, x).value;
        FirFilter fir;
        fir.setCoefficients(c.h);
        for (unsigned buffer : c.buffers)
        {
            SCOPED_TRACE("taps " + std::to_string(c.h.size()) + " buffer " + std::to_string(buffer));
            // Reset before each buffer size so every run starts from silence like the reference.
            fir.reset();
            const auto y = runInBlocks(fir, x, {buffer});
            // The whole output must stay 120 dB below the reference's power.
            ASSERT_LE(errorDb(y, ref, 0, x.size()), -120.0);
        }
    }
}

TEST(FirFilter, CoefficientChangeMidStreamStartsCleanWithoutTheOldTail)
{
    // What the engine relies on behind its fade: after new coefficients the
    // filter is the new convolution from silence, nothing of the old one's
    // pending output or history leaks through, in either direction between
    // direct form and the partitioned tail.
    const auto x = randomSignal(7000, 18);
    const std::vector<std::vector<float>> sets{decayingResponse(4096, 19), decayingResponse(100, 20),
                                               decayingResponse(3000, 21), decayingResponse(4096, 22)};
    // 2037 samples: with 64-sample blocks the last block before the change is 53 samples long.
    const std::size_t change = 2000 + 37; // not on a partition boundary
    for (std::size_t s = 0; s + 1 < sets.size(); ++s)
    {
        SCOPED_TRACE("from " + std::to_string(sets[s].size()) + " to " + std::to_string(sets[s + 1].size()));
        FirFilter fir;
        fir.setCoefficients(sets[s]);
        std::vector<float> y(x.size());
        for (std::size_t pos = 0; pos < change; pos += 64)
        {
            // The block is cut at the change so the new coefficients take effect exactly at sample
            // change.
            const auto n = static_cast<unsigned>(std::min<std::size_t>(64, change - pos));
            fir.processBlock(x.data() + pos, y.data() + pos, n);
        }
        fir.setCoefficients(sets[s + 1]);
        for (std::size_t pos = change; pos < x.size(); pos += 64)
        {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(64, x.size() - pos));
            fir.processBlock(x.data() + pos, y.data() + pos, n);
        }
        const auto before = convolve(sets[s], x).value;
        const std::vector<float> after(x.begin() + static_cast<std::ptrdiff_t>(change), x.end());
        auto fresh = convolve(sets[s + 1], after).value;
        // change zeros in front align fresh[i] with y[i], so the new filter is compared as a
        // convolution starting from silence at the change.
        fresh.insert(fresh.begin(), change, 0.0);
        ASSERT_LE(errorDb(y, before, 0, change), -120.0);
        ASSERT_LE(errorDb(y, fresh, change, x.size()), -120.0);
        // The first samples after the change carry only the new filter's head.
        EXPECT_NEAR(y[change], fresh[change], 1e-6 * std::abs(fresh[change]) + 1e-7);
    }
}

TEST(FirFilter, UnfoldAndFoldMatchAReferenceRealTransformOnEveryKernel)
{
    // The partitioned tail's real transforms: a complex transform of the
    // samples in pairs, unfolded into the real signal's spectrum, and a
    // spectrum folded back so that the backward complex transform returns the
    // samples (times the length). Checked against plain double transforms, for
    // the portable kernels as well as the vector ones.
    struct Kernels
    {
        std::string name;
        FirUnfoldFunction unfold;
        FirFoldFunction fold;
    };
    std::vector<Kernels> kernels{{"scalar", firUnfoldScalar, firFoldScalar}};
#if CORVANA_FIR_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        kernels.push_back({"avx2", firUnfoldAvx2, firFoldAvx2});
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back({"avx512", firUnfoldAvx512, firFoldAvx512});
#endif
    const double pi = 3.14159265358979323846;
    for (unsigned half : {64u, 256u})
    {
        const unsigned n = 2 * half;
        const auto x = randomSignal(n, half);
        // z has two extra slots for a copy of bin 0; spectrum is padded by 16 slots beyond the n
        // it fills.
        AlignedFloats twiddles(n), z(n + 2), spectrum(n + 16), folded(n);
        for (unsigned k = 0; k < half; ++k)
        {
            // Twiddle layout: cosines of pi k / half in the first half, sines in the second.
            twiddles[k] = static_cast<float>(std::cos(pi * k / half));
            twiddles[half + k] = static_cast<float>(std::sin(pi * k / half));
        }
        // Complex transform of x[2m] + i x[2m + 1], and the real transform itself.
        for (unsigned k = 0; k < half; ++k)
        {
            double zr = 0.0, zi = 0.0;
            for (unsigned m = 0; m < half; ++m)
            {
                const double a = -2.0 * pi * k * m / half;
                zr += x[2 * m] * std::cos(a) - x[2 * m + 1] * std::sin(a);
                zi += x[2 * m] * std::sin(a) + x[2 * m + 1] * std::cos(a);
            }
            z[2 * k] = static_cast<float>(zr);
            z[2 * k + 1] = static_cast<float>(zi);
        }
        // Bin 0 is repeated after the last bin so it can also be read one past the end.
        z[n] = z[0];
        z[n + 1] = z[1];
        for (const auto& kernel : kernels)
        {
            SCOPED_TRACE(kernel.name + " half " + std::to_string(half));
            kernel.unfold(z.data(), twiddles.data(), spectrum.data(), half);
            for (unsigned k = 0; k <= half; ++k)
            {
                double re = 0.0, im = 0.0;
                for (unsigned m = 0; m < n; ++m)
                {
                    re += x[m] * std::cos(-2.0 * pi * k * m / n);
                    im += x[m] * std::sin(-2.0 * pi * k * m / n);
                }
                // Spectrum layout: real parts of bins 0 to half - 1 come first, slot half holds
                // the real Nyquist bin, and slot half + k holds the imaginary part of bin k; DC
                // and Nyquist imaginary parts are zero.
                const double gotRe = k == half ? spectrum[half] : spectrum[k];
                const double gotIm = k == 0 || k == half ? 0.0 : spectrum[half + k];
                ASSERT_NEAR(gotRe, re, 1e-4) << "bin " << k;
                ASSERT_NEAR(gotIm, im, 1e-4) << "bin " << k;
            }
            // Fold turns the unfolded spectrum back into pairs, here checked through a direct
            // backward complex DFT.
            kernel.fold(spectrum.data(), twiddles.data(), folded.data(), half);
            // Backward complex transform of the folded bins gives n · x in pairs.
            for (unsigned m = 0; m < half; ++m)
            {
                double re = 0.0, im = 0.0;
                for (unsigned k = 0; k < half; ++k)
                {
                    const double a = 2.0 * pi * k * m / half;
                    re += folded[2 * k] * std::cos(a) - folded[2 * k + 1] * std::sin(a);
                    im += folded[2 * k] * std::sin(a) + folded[2 * k + 1] * std::cos(a);
                }
                // The backward transform is unnormalized, so it returns n times each sample; half
                // 64 gives 128 x.
                ASSERT_NEAR(re, n * static_cast<double>(x[2 * m]), 1e-3) << "sample " << 2 * m;
                ASSERT_NEAR(im, n * static_cast<double>(x[2 * m + 1]), 1e-3) << "sample " << 2 * m + 1;
            }
        }
    }
}

TEST(FirFilter, WholeTicksAndPiecemealBlocksFollowEachOtherExactly)
{
    // Callbacks that hand over whole ticks get the head from the transform,
    // smaller or misaligned ones get it in direct form; any mix of the two,
    // including a short block in a stream of aligned ones, stays the one
    // convolution with no step where the form changes.
    const auto x = randomSignal(12000, 24);
    const std::vector<std::vector<unsigned>> streams{
        {64, 64, 64, 37, 64, 64, 27, 128, 256, 1, 63, 1024, 32, 32, 96},
        {256, 256, 100, 256, 156, 512, 17, 47, 64},
        {1024, 1023, 1, 1024, 48, 16, 960},
    };
    // Lengths straddle partitionedFrom, with 511, 513 and the maximum 4096.
    for (std::size_t taps : {std::size_t{FirFilter::partitionedFrom}, std::size_t{511}, std::size_t{513},
                             std::size_t{4096}})
    {
        const auto h = decayingResponse(taps, static_cast<unsigned>(taps));
        const auto ref = convolve(h, x).value;
        double peak = 0.0;
        for (double v : ref)
            peak = std::max(peak, std::abs(v));
        for (const auto& stream : streams)
        {
            SCOPED_TRACE("taps " + std::to_string(taps) + " stream from " + std::to_string(stream[0]));
            FirFilter fir;
            fir.setCoefficients(h);
            const auto y = runInBlocks(fir, x, stream);
            ASSERT_LE(errorDb(y, ref, 0, x.size()), -120.0);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], ref[i], 2e-6 * peak) << "sample " << i;
        }
    }
}

TEST(FirFilter, SpectrumProductsMatchAReferenceOnEveryKernel)
{
    // Split spectra whose slot 0 holds the real DC and Nyquist bins; the
    // accumulator either starts from zero or adds to what it holds.
    struct Kernel
    {
        std::string name;
        FirSpectrumFunction multiply;
    };
    std::vector<Kernel> kernels{{"scalar", firSpectrumScalar}};
#if CORVANA_FIR_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        kernels.push_back({"avx2", firSpectrumAvx2});
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back({"avx512", firSpectrumAvx512});
#endif
    // Three spectrum pairs of 64 bins each, every spectrum holding 64 real slots then 64 imaginary
    // slots.
    constexpr unsigned bins = 64, pairs = 3;
    std::vector<AlignedFloats> a, b;
    std::vector<const float*> pa, pb;
    for (unsigned p = 0; p < pairs; ++p)
    {
        a.emplace_back(2 * bins);
        b.emplace_back(2 * bins);
        const auto ra = randomSignal(2 * bins, 30 + p), rb = randomSignal(2 * bins, 40 + p);
        std::copy(ra.begin(), ra.end(), a.back().data());
        std::copy(rb.begin(), rb.end(), b.back().data());
        pa.push_back(a.back().data());
        pb.push_back(b.back().data());
    }
    const auto start = randomSignal(2 * bins, 50);
    for (bool accumulate : {false, true})
    {
        std::vector<double> expected(2 * bins);
        for (unsigned k = 0; k < 2 * bins; ++k)
            expected[k] = accumulate ? start[k] : 0.0;
        for (unsigned p = 0; p < pairs; ++p)
            for (unsigned k = 0; k < bins; ++k)
            {
                const double xr = pa[p][k], xi = pa[p][bins + k], yr = pb[p][k], yi = pb[p][bins + k];
                // Slot 0 holds two real bins, DC and Nyquist, which multiply on their own; all
                // other slots use the complex product.
                expected[k] += k == 0 ? xr * yr : xr * yr - xi * yi;
                expected[bins + k] += k == 0 ? xi * yi : xr * yi + xi * yr;
            }
        for (const auto& kernel : kernels)
        {
            SCOPED_TRACE(kernel.name + (accumulate ? " accumulating" : " from zero"));
            AlignedFloats acc(2 * bins);
            for (unsigned k = 0; k < 2 * bins; ++k)
                acc[k] = start[k];
            // accumulate true adds the products to start, false must overwrite whatever acc held.
            kernel.multiply(pa.data(), pb.data(), pairs, acc.data(), bins, accumulate);
            for (unsigned k = 0; k < 2 * bins; ++k)
                ASSERT_NEAR(acc[k], expected[k], 1e-5) << "slot " << k;
        }
    }
}

#if CORVANA_FIR_X86
TEST(FirFilter, VectorTransformsMatchAReferenceDft)
{
    // These transforms exist only as AVX-512 kernels, so without that CPU the test is skipped.
    if (!__builtin_cpu_supports("avx512f"))
        GTEST_SKIP() << "no AVX-512";
    const double pi = 3.14159265358979323846;
    struct Case
    {
        unsigned points;
        bool backward;
        void (*transform)(const float*, float*);
    };
    for (const Case& c : {Case{64, false, firFft64ForwardAvx512}, Case{64, true, firFft64BackwardAvx512},
                          Case{256, false, firFft256ForwardAvx512}, Case{256, true, firFft256BackwardAvx512}})
    {
        SCOPED_TRACE(std::to_string(c.points) + (c.backward ? " backward" : " forward"));
        const auto x = randomSignal(2 * c.points, 60 + c.points);
        std::vector<float> y(2 * c.points);
        c.transform(x.data(), y.data());
        // Forward uses e^(-i) and backward e^(+i), neither normalized.
        const double sign = c.backward ? 1.0 : -1.0;
        for (unsigned k = 0; k < c.points; ++k)
        {
            double re = 0.0, im = 0.0;
            for (unsigned n = 0; n < c.points; ++n)
            {
                const double a = sign * 2.0 * pi * n * k / c.points;
                re += x[2 * n] * std::cos(a) - x[2 * n + 1] * std::sin(a);
                im += x[2 * n] * std::sin(a) + x[2 * n + 1] * std::cos(a);
            }
            ASSERT_NEAR(y[2 * k], re, 4e-5) << "bin " << k;
            ASSERT_NEAR(y[2 * k + 1], im, 4e-5) << "bin " << k;
        }
    }

    // The 128-sample real transform with its unfold, and back with the fold,
    // in one pass each: the same as the separate steps.
    const auto x = randomSignal(128, 70);
    AlignedFloats twiddles(128), z(130), separate(128 + 16), fused(128 + 16), back(128);
    for (unsigned k = 0; k < 64; ++k)
    {
        twiddles[k] = static_cast<float>(std::cos(pi * k / 64));
        twiddles[64 + k] = static_cast<float>(std::sin(pi * k / 64));
    }
    firFft64ForwardAvx512(x.data(), z.data());
    // Bin 0 is repeated after the last bin, as the unfold test does.
    z[128] = z[0];
    z[129] = z[1];
    firUnfoldScalar(z.data(), twiddles.data(), separate.data(), 64);
    // The fused forward real transform must equal the 64-point complex transform followed by the
    // separate unfold.
    firRealForward64Avx512(x.data(), twiddles.data(), fused.data());
    for (unsigned k = 0; k < 128; ++k)
        ASSERT_NEAR(fused[k], separate[k], 1e-4) << "spectrum slot " << k;
    firRealInverse64Avx512(fused.data(), twiddles.data(), back.data());
    // The fused inverse applies the fold and backward transform, returning 128 times each sample.
    for (unsigned n = 0; n < 128; ++n)
        ASSERT_NEAR(back[n], 128.0 * x[n], 1e-3) << "sample " << n;
}
#endif
