#include "dsp/simd/FirKernels.h"

#if CORVANA_FIR_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx512f,avx2,fma")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

void firSpectrumAvx512(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins)
{
    // Two vectors of bins at a time keep the accumulators in registers across all pairs.
    for (unsigned k = 0; k < bins; k += 32)
    {
        __m512 re0 = _mm512_load_ps(acc + k), re1 = _mm512_load_ps(acc + k + 16);
        __m512 im0 = _mm512_load_ps(acc + bins + k), im1 = _mm512_load_ps(acc + bins + k + 16);
        for (unsigned p = 0; p < pairs; ++p)
        {
            const float* x = a[p] + k;
            const float* y = b[p] + k;
            const __m512 xr0 = _mm512_load_ps(x), xr1 = _mm512_load_ps(x + 16);
            const __m512 xi0 = _mm512_load_ps(x + bins), xi1 = _mm512_load_ps(x + bins + 16);
            const __m512 yr0 = _mm512_load_ps(y), yr1 = _mm512_load_ps(y + 16);
            const __m512 yi0 = _mm512_load_ps(y + bins), yi1 = _mm512_load_ps(y + bins + 16);
            re0 = _mm512_fmadd_ps(xr0, yr0, re0);
            re1 = _mm512_fmadd_ps(xr1, yr1, re1);
            im0 = _mm512_fmadd_ps(xr0, yi0, im0);
            im1 = _mm512_fmadd_ps(xr1, yi1, im1);
            re0 = _mm512_fnmadd_ps(xi0, yi0, re0);
            re1 = _mm512_fnmadd_ps(xi1, yi1, re1);
            im0 = _mm512_fmadd_ps(xi0, yr0, im0);
            im1 = _mm512_fmadd_ps(xi1, yr1, im1);
        }
        _mm512_store_ps(acc + k, re0);
        _mm512_store_ps(acc + k + 16, re1);
        _mm512_store_ps(acc + bins + k, im0);
        _mm512_store_ps(acc + bins + k + 16, im1);
    }
}

void firSplitAvx512(const float* packed, float* re, float* im, unsigned bins)
{
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (unsigned k = 0; k < bins; k += 16)
    {
        const __m512 a = _mm512_load_ps(packed + 2 * k), b = _mm512_load_ps(packed + 2 * k + 16);
        _mm512_store_ps(re + k, _mm512_permutex2var_ps(a, evens, b));
        _mm512_store_ps(im + k, _mm512_permutex2var_ps(a, odds, b));
    }
}

void firPackAvx512(const float* re, const float* im, float* packed, unsigned bins)
{
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    for (unsigned k = 0; k < bins; k += 16)
    {
        const __m512 r = _mm512_load_ps(re + k), i = _mm512_load_ps(im + k);
        _mm512_store_ps(packed + 2 * k, _mm512_permutex2var_ps(r, low, i));
        _mm512_store_ps(packed + 2 * k + 16, _mm512_permutex2var_ps(r, high, i));
    }
}
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
