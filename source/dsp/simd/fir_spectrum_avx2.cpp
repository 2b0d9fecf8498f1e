#include "dsp/simd/FirKernels.h"

#if CORVANA_FIR_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2,fma")
#endif
#include <immintrin.h>

void firSpectrumAvx2(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins)
{
    // Two vectors of bins at a time keep the accumulators in registers across all pairs.
    for (unsigned k = 0; k < bins; k += 16)
    {
        __m256 re0 = _mm256_load_ps(acc + k), re1 = _mm256_load_ps(acc + k + 8);
        __m256 im0 = _mm256_load_ps(acc + bins + k), im1 = _mm256_load_ps(acc + bins + k + 8);
        for (unsigned p = 0; p < pairs; ++p)
        {
            const float* x = a[p] + k;
            const float* y = b[p] + k;
            const __m256 xr0 = _mm256_load_ps(x), xr1 = _mm256_load_ps(x + 8);
            const __m256 xi0 = _mm256_load_ps(x + bins), xi1 = _mm256_load_ps(x + bins + 8);
            const __m256 yr0 = _mm256_load_ps(y), yr1 = _mm256_load_ps(y + 8);
            const __m256 yi0 = _mm256_load_ps(y + bins), yi1 = _mm256_load_ps(y + bins + 8);
            re0 = _mm256_fmadd_ps(xr0, yr0, re0);
            re1 = _mm256_fmadd_ps(xr1, yr1, re1);
            im0 = _mm256_fmadd_ps(xr0, yi0, im0);
            im1 = _mm256_fmadd_ps(xr1, yi1, im1);
            re0 = _mm256_fnmadd_ps(xi0, yi0, re0);
            re1 = _mm256_fnmadd_ps(xi1, yi1, re1);
            im0 = _mm256_fmadd_ps(xi0, yr0, im0);
            im1 = _mm256_fmadd_ps(xi1, yr1, im1);
        }
        _mm256_store_ps(acc + k, re0);
        _mm256_store_ps(acc + k + 8, re1);
        _mm256_store_ps(acc + bins + k, im0);
        _mm256_store_ps(acc + bins + k + 8, im1);
    }
}

void firSplitAvx2(const float* packed, float* re, float* im, unsigned bins)
{
    for (unsigned k = 0; k < bins; k += 8)
    {
        const __m256 a = _mm256_load_ps(packed + 2 * k), b = _mm256_load_ps(packed + 2 * k + 8);
        // Lanes r0 r1 r4 r5 | r2 r3 r6 r7, then back into order.
        const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_store_ps(re + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))));
        _mm256_store_ps(im + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0))));
    }
}

void firPackAvx2(const float* re, const float* im, float* packed, unsigned bins)
{
    for (unsigned k = 0; k < bins; k += 8)
    {
        const __m256 r = _mm256_load_ps(re + k), i = _mm256_load_ps(im + k);
        const __m256 lo = _mm256_unpacklo_ps(r, i), hi = _mm256_unpackhi_ps(r, i);
        _mm256_store_ps(packed + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_store_ps(packed + 2 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
}
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
