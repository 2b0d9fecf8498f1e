#include "dsp/simd/FirKernels.h"

#if CORVANA_FIR_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx512f,avx2,fma")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace
{
// Bins k to k + 32; with `edges` (k = 0) also the DC and Nyquist bins, which
// are real: a product each in lane 0 instead of the complex one.
template <bool edges>
inline void multiplyBins(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                         bool accumulate, unsigned k)
{
    // Starting from zero makes the stores overwrite acc; with accumulate the products are added
    // onto its values instead.
    __m512 re0 = _mm512_setzero_ps(), re1 = re0, im0 = re0, im1 = re0;
    if (accumulate)
    {
        re0 = _mm512_load_ps(acc + k);
        re1 = _mm512_load_ps(acc + k + 16);
        im0 = _mm512_load_ps(acc + bins + k);
        im1 = _mm512_load_ps(acc + bins + k + 16);
    }
    __m512 dc = re0, nyquist = im0;
    for (unsigned p = 0; p < pairs; ++p)
    {
        const float* x = a[p] + k;
        const float* y = b[p] + k;
        const __m512 xr0 = _mm512_load_ps(x), xr1 = _mm512_load_ps(x + 16);
        const __m512 xi0 = _mm512_load_ps(x + bins), xi1 = _mm512_load_ps(x + bins + 16);
        const __m512 yr0 = _mm512_load_ps(y), yr1 = _mm512_load_ps(y + 16);
        const __m512 yi0 = _mm512_load_ps(y + bins), yi1 = _mm512_load_ps(y + bins + 16);
        // Per lane this gives re += xr·yr − xi·yi and im += xr·yi + xi·yr.
        re0 = _mm512_fmadd_ps(xr0, yr0, re0);
        re1 = _mm512_fmadd_ps(xr1, yr1, re1);
        im0 = _mm512_fmadd_ps(xr0, yi0, im0);
        im1 = _mm512_fmadd_ps(xr1, yi1, im1);
        re0 = _mm512_fnmadd_ps(xi0, yi0, re0);
        re1 = _mm512_fnmadd_ps(xi1, yi1, re1);
        im0 = _mm512_fmadd_ps(xi0, yr0, im0);
        im1 = _mm512_fmadd_ps(xi1, yr1, im1);
        if constexpr (edges)
        {
            // Lane 0 carries two real bins, so DC and Nyquist each take one real product; the
            // blend drops the other lanes.
            dc = _mm512_fmadd_ps(xr0, yr0, dc);
            nyquist = _mm512_fmadd_ps(xi0, yi0, nyquist);
        }
    }
    if constexpr (edges)
    {
        re0 = _mm512_mask_blend_ps(1, re0, dc);
        im0 = _mm512_mask_blend_ps(1, im0, nyquist);
    }
    _mm512_store_ps(acc + k, re0);
    _mm512_store_ps(acc + k + 16, re1);
    _mm512_store_ps(acc + bins + k, im0);
    _mm512_store_ps(acc + bins + k + 16, im1);
}
} // namespace

// bins must be a positive multiple of 32, since each call touches 32 bins of every run; for
// example, bins = 64 gives blocks at 0 and 32.
void firSpectrumAvx512(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                       bool accumulate)
{
    // Two vectors of bins at a time keep the accumulators in registers across all pairs.
    multiplyBins<true>(a, b, pairs, acc, bins, accumulate, 0);
    for (unsigned k = 32; k < bins; k += 32)
        multiplyBins<false>(a, b, pairs, acc, bins, accumulate, k);
}

void firUnfoldAvx512(const float* z, const float* twiddles, float* spectrum, unsigned half)
{
    // Indices 0–15 take from the first vector and 16–31 from the second, so evens gather the real
    // parts and odds the imaginary parts of 16 interleaved bins.
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // Bin half - k for lane k: the 16 bins ending at half - k0, in reverse.
    const __m512i mirrorEvens = _mm512_setr_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    // Lane j takes complex element 15 − j of the window, which is bin half − k − j.
    const __m512i mirrorOdds = _mm512_setr_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512 halfOne = _mm512_set1_ps(0.5f);
    float* re = spectrum;
    float* im = spectrum + half;
    // These are the unscaled sum and difference of z[0]'s parts, so 3 and 1 give DC 4 and Nyquist
    // 2.
    const float dc = z[0] + z[1], nyquist = z[0] - z[1];
    for (unsigned k = 0; k < half; k += 16)
    {
        const __m512 a = _mm512_load_ps(z + 2 * k), b = _mm512_load_ps(z + 2 * k + 16);
        const float* m = z + 2 * (half - k - 15);
        // At k = 0 the window reaches bin half; that lane's result is overwritten after the loop.
        const __m512 ma = _mm512_loadu_ps(m), mb = _mm512_loadu_ps(m + 16);
        const __m512 zr = _mm512_permutex2var_ps(a, evens, b), zi = _mm512_permutex2var_ps(a, odds, b);
        const __m512 mr = _mm512_permutex2var_ps(ma, mirrorEvens, mb);
        const __m512 mi = _mm512_permutex2var_ps(ma, mirrorOdds, mb);
        const __m512 c = _mm512_load_ps(twiddles + k), t = _mm512_load_ps(twiddles + half + k);
        // Even samples' spectrum A = Z + conj M, odd ones' (times 2i) B = Z - conj M;
        // X = (A - i·e^(-iθ)·B) / 2.
        const __m512 ar = _mm512_add_ps(zr, mr), ai = _mm512_sub_ps(zi, mi);
        const __m512 br = _mm512_sub_ps(zr, mr), bi = _mm512_add_ps(zi, mi);
        // In the formula above, c enters as cos θ and t as sin θ.
        const __m512 xr = _mm512_fnmadd_ps(t, br, _mm512_fmadd_ps(c, bi, ar));
        const __m512 xi = _mm512_fnmadd_ps(t, bi, _mm512_fnmadd_ps(c, br, ai));
        // Halving covers bins 1 onward; bin 0 is replaced below with unscaled values.
        _mm512_store_ps(re + k, _mm512_mul_ps(xr, halfOne));
        _mm512_store_ps(im + k, _mm512_mul_ps(xi, halfOne));
    }
    re[0] = dc;
    im[0] = nyquist;
}

void firFoldAvx512(const float* spectrum, const float* twiddles, float* z, unsigned half)
{
    const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // low interleaves lanes 0–7 of yr with lanes 0–7 of yi (indices 16 and up), and high does the
    // same for lanes 8–15.
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const float* re = spectrum;
    const float* im = spectrum + half;
    const float dc = re[0], nyquist = im[0];
    for (unsigned k = 0; k < half; k += 16)
    {
        const __m512 xr = _mm512_load_ps(re + k), xi = _mm512_load_ps(im + k);
        // Lane j holds bin half − k − j; at k = 0, lane 0 reaches index half and is overwritten
        // after the loop.
        const __m512 mr = _mm512_permutexvar_ps(reverse, _mm512_loadu_ps(re + half - k - 15));
        const __m512 mi = _mm512_permutexvar_ps(reverse, _mm512_loadu_ps(im + half - k - 15));
        const __m512 c = _mm512_load_ps(twiddles + k), t = _mm512_load_ps(twiddles + half + k);
        // Y = (X + conj M) + i·e^(iθ)·(X - conj M).
        const __m512 ar = _mm512_add_ps(xr, mr), ai = _mm512_sub_ps(xi, mi);
        const __m512 br = _mm512_sub_ps(xr, mr), bi = _mm512_add_ps(xi, mi);
        // Unlike the unfold, no 0.5 scale is applied here.
        const __m512 yr = _mm512_fnmadd_ps(t, br, _mm512_fnmadd_ps(c, bi, ar));
        const __m512 yi = _mm512_fnmadd_ps(t, bi, _mm512_fmadd_ps(c, br, ai));
        _mm512_store_ps(z + 2 * k, _mm512_permutex2var_ps(yr, low, yi));
        _mm512_store_ps(z + 2 * k + 16, _mm512_permutex2var_ps(yr, high, yi));
    }
    // DC 4 and Nyquist 2 give 6 and 2, twice the 3 and 1 they were unfolded from.
    z[0] = dc + nyquist;
    z[1] = dc - nyquist;
}
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
