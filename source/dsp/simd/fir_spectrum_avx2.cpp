/*
 * Multiplies and sums spectra, and converts between two spectrum layouts, with AVX2 and FMA. The
 * product kernel multiply-accumulates the complex bins of pairs of spectra into acc. The unfold
 * kernel turns half interleaved complex values into a run of real parts followed by a run of
 * imaginary parts, and the fold kernel maps that layout back. In the split layout bin 0 holds two
 * real values, DC in the real slot and Nyquist in the imaginary one, and each kernel handles that
 * lane apart. Aligned accesses need 32-byte aligned buffers.
 */
#include "dsp/simd/FirKernels.h"

#if CORVANA_FIR_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2,fma")
#endif
#include <immintrin.h>

namespace
{
// Bins k to k + 16; with `edges` (k = 0) also the DC and Nyquist bins, which
// are real: a product each in lane 0 instead of the complex one.
template <bool edges>
inline void multiplyBins(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                         bool accumulate, unsigned k)
{
    // Starting from zero makes the final stores overwrite acc; with accumulate the products are
    // added onto the values already in acc.
    __m256 re0 = _mm256_setzero_ps(), re1 = re0, im0 = re0, im1 = re0;
    if (accumulate)
    {
        re0 = _mm256_load_ps(acc + k);
        re1 = _mm256_load_ps(acc + k + 8);
        im0 = _mm256_load_ps(acc + bins + k);
        im1 = _mm256_load_ps(acc + bins + k + 8);
    }
    __m256 dc = re0, nyquist = im0;
    for (unsigned p = 0; p < pairs; ++p)
    {
        const float* x = a[p] + k;
        const float* y = b[p] + k;
        const __m256 xr0 = _mm256_load_ps(x), xr1 = _mm256_load_ps(x + 8);
        const __m256 xi0 = _mm256_load_ps(x + bins), xi1 = _mm256_load_ps(x + bins + 8);
        const __m256 yr0 = _mm256_load_ps(y), yr1 = _mm256_load_ps(y + 8);
        const __m256 yi0 = _mm256_load_ps(y + bins), yi1 = _mm256_load_ps(y + bins + 8);
        // Per lane this gives re += xr·yr − xi·yi and im += xr·yi + xi·yr; for example x = 1+2i
        // and y = 3+4i add −5 to re and 10 to im.
        re0 = _mm256_fmadd_ps(xr0, yr0, re0);
        re1 = _mm256_fmadd_ps(xr1, yr1, re1);
        im0 = _mm256_fmadd_ps(xr0, yi0, im0);
        im1 = _mm256_fmadd_ps(xr1, yi1, im1);
        re0 = _mm256_fnmadd_ps(xi0, yi0, re0);
        re1 = _mm256_fnmadd_ps(xi1, yi1, re1);
        im0 = _mm256_fmadd_ps(xi0, yr0, im0);
        im1 = _mm256_fmadd_ps(xi1, yr1, im1);
        if constexpr (edges)
        {
            // Lane 0's two slots are separate real bins, so DC takes xr·yr alone and Nyquist takes
            // xi·yi alone; the blend discards the other lanes of these vectors.
            dc = _mm256_fmadd_ps(xr0, yr0, dc);
            nyquist = _mm256_fmadd_ps(xi0, yi0, nyquist);
        }
    }
    if constexpr (edges)
    {
        re0 = _mm256_blend_ps(re0, dc, 1);
        im0 = _mm256_blend_ps(im0, nyquist, 1);
    }
    _mm256_store_ps(acc + k, re0);
    _mm256_store_ps(acc + k + 8, re1);
    _mm256_store_ps(acc + bins + k, im0);
    _mm256_store_ps(acc + bins + k + 8, im1);
}
} // namespace

// bins must be a positive multiple of 16, since each call touches 16 bins of every run.
void firSpectrumAvx2(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                       bool accumulate)
{
    // Two vectors of bins at a time keep the accumulators in registers across all pairs.
    multiplyBins<true>(a, b, pairs, acc, bins, accumulate, 0);
    for (unsigned k = 16; k < bins; k += 16)
        multiplyBins<false>(a, b, pairs, acc, bins, accumulate, k);
}

namespace
{
// Eight interleaved bins from a and b (in order) as real and imaginary runs.
inline void deinterleave(__m256 a, __m256 b, __m256& re, __m256& im)
{
    // Lanes r0 r1 r4 r5 | r2 r3 r6 r7, then back into order.
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
}

inline void interleave(__m256 re, __m256 im, float* out)
{
    // Within each 128-bit half these hold pairs 0, 1, 4, 5 and pairs 2, 3, 6, 7; the two
    // recombinations store pairs 0–3, then pairs 4–7.
    const __m256 lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
    _mm256_store_ps(out, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_store_ps(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
} // namespace

void firUnfoldAvx2(const float* z, const float* twiddles, float* spectrum, unsigned half)
{
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 halfOne = _mm256_set1_ps(0.5f);
    float* re = spectrum;
    float* im = spectrum + half;
    // These are the unscaled sum and difference of z[0]'s two parts, so 3 and 1 give DC 4 and
    // Nyquist 2.
    const float dc = z[0] + z[1], nyquist = z[0] - z[1];
    for (unsigned k = 0; k < half; k += 8)
    {
        __m256 zr, zi, mr, mi;
        deinterleave(_mm256_load_ps(z + 2 * k), _mm256_load_ps(z + 2 * k + 8), zr, zi);
        // Bin half - k for lane k: the 8 bins ending at half - k0, in reverse.
        const float* m = z + 2 * (half - k - 7);
        deinterleave(_mm256_loadu_ps(m), _mm256_loadu_ps(m + 8), mr, mi);
        // Lane j now holds bin half − k − j; for k = 0, lane 0 is bin half, and its result is
        // replaced after the loop.
        mr = _mm256_permutevar8x32_ps(mr, reverse);
        mi = _mm256_permutevar8x32_ps(mi, reverse);
        const __m256 c = _mm256_load_ps(twiddles + k), t = _mm256_load_ps(twiddles + half + k);
        const __m256 ar = _mm256_add_ps(zr, mr), ai = _mm256_sub_ps(zi, mi);
        const __m256 br = _mm256_sub_ps(zr, mr), bi = _mm256_add_ps(zi, mi);
        // The real part is ar + c·bi − t·br and the imaginary part is ai − c·br − t·bi; both are
        // halved on store, except bin 0.
        const __m256 xr = _mm256_fnmadd_ps(t, br, _mm256_fmadd_ps(c, bi, ar));
        const __m256 xi = _mm256_fnmadd_ps(t, bi, _mm256_fnmadd_ps(c, br, ai));
        _mm256_store_ps(re + k, _mm256_mul_ps(xr, halfOne));
        _mm256_store_ps(im + k, _mm256_mul_ps(xi, halfOne));
    }
    re[0] = dc;
    im[0] = nyquist;
}

void firFoldAvx2(const float* spectrum, const float* twiddles, float* z, unsigned half)
{
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const float* re = spectrum;
    const float* im = spectrum + half;
    const float dc = re[0], nyquist = im[0];
    for (unsigned k = 0; k < half; k += 8)
    {
        const __m256 xr = _mm256_load_ps(re + k), xi = _mm256_load_ps(im + k);
        // These loads are reversed as in unfold; at k = 0, lane 0 reads index half, and its result
        // is overwritten after the loop.
        const __m256 mr = _mm256_permutevar8x32_ps(_mm256_loadu_ps(re + half - k - 7), reverse);
        const __m256 mi = _mm256_permutevar8x32_ps(_mm256_loadu_ps(im + half - k - 7), reverse);
        const __m256 c = _mm256_load_ps(twiddles + k), t = _mm256_load_ps(twiddles + half + k);
        const __m256 ar = _mm256_add_ps(xr, mr), ai = _mm256_sub_ps(xi, mi);
        const __m256 br = _mm256_sub_ps(xr, mr), bi = _mm256_add_ps(xi, mi);
        interleave(_mm256_fnmadd_ps(t, br, _mm256_fnmadd_ps(c, bi, ar)),
                   _mm256_fnmadd_ps(t, bi, _mm256_fmadd_ps(c, br, ai)), z + 2 * k);
    }
    // This undoes the unfold edge without halving: DC 4 and Nyquist 2 give 6 and 2, twice the 3
    // and 1 they came from.
    z[0] = dc + nyquist;
    z[1] = dc - nyquist;
}
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
