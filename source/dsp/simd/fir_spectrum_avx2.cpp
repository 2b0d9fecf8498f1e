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

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
