#include "dsp/OutputSignalGuard.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

void OutputSignalGuard::prepare(double rate) noexcept
{
    sampleRate = std::isfinite(rate) && rate > 0.0 ? rate : 48000.0;
    alpha = 1.0 - std::exp(-1.0 / (0.1 * sampleRate)); // 100 ms one-pole low-pass
    limit = static_cast<std::int64_t>(std::floor(0.25 * sampleRate));
    // The smoother four samples at a time: each estimate of a group from the
    // one before the group, so the recursion waits once per group, not per sample.
    const double keep = 1.0 - alpha;
    double power = 1.0;
    for (int k = 0; k < group; ++k)
    {
        inputWeight[k] = alpha * power;
        power *= keep;
        estimateWeight[k] = power;
    }
    power = 1.0;
    for (int k = 0; k <= stretch; ++k)
    {
        keepPower[k] = power;
        if (k < stretch)
            tailWeight[stretch - 1 - k] = alpha * power;
        power *= keep;
    }
    reset();
}

void OutputSignalGuard::reset() noexcept
{
    estimate = 0.0;
    runLength = 0;
}

namespace
{
// The weighted sum of a stretch and its largest magnitude.
struct Stretch
{
    double sum = 0.0;
    float most = 0.0f;
};

void finishStretch(const float* samples, const double* w, int k, int count, Stretch& r) noexcept
{
    for (; k < count; ++k)
    {
        r.sum += w[k] * static_cast<double>(samples[k]);
        r.most = std::max(r.most, std::abs(samples[k]));
    }
}

Stretch stretchPortable(const float* samples, const double* w, int count) noexcept
{
    Stretch r;
    int k = 0;
#if defined(__SSE2__)
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128d sumLow = _mm_setzero_pd(), sumHigh = _mm_setzero_pd();
    __m128 mostSoFar = _mm_setzero_ps();
    for (; k + 4 <= count; k += 4)
    {
        const __m128 v = _mm_loadu_ps(samples + k);
        sumLow = _mm_add_pd(sumLow, _mm_mul_pd(_mm_cvtps_pd(v), _mm_loadu_pd(w + k)));
        sumHigh = _mm_add_pd(sumHigh, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), _mm_loadu_pd(w + k + 2)));
        mostSoFar = _mm_max_ps(_mm_and_ps(v, magnitudeMask), mostSoFar);
    }
    double parts[2];
    _mm_storeu_pd(parts, _mm_add_pd(sumLow, sumHigh));
    r.sum = parts[0] + parts[1];
    float most[4];
    _mm_storeu_ps(most, mostSoFar);
    r.most = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
#endif
    finishStretch(samples, w, k, count, r);
    return r;
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) Stretch stretchAvx2(const float* samples, const double* w, int count) noexcept
{
    Stretch r;
    int k = 0;
    const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256d sumLow = _mm256_setzero_pd(), sumHigh = _mm256_setzero_pd();
    __m256 mostSoFar = _mm256_setzero_ps();
    for (; k + 8 <= count; k += 8)
    {
        const __m256 v = _mm256_loadu_ps(samples + k);
        sumLow = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_loadu_pd(w + k), sumLow);
        sumHigh = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), _mm256_loadu_pd(w + k + 4), sumHigh);
        mostSoFar = _mm256_max_ps(_mm256_and_ps(v, magnitudeMask), mostSoFar);
    }
    double parts[4];
    _mm256_storeu_pd(parts, _mm256_add_pd(sumLow, sumHigh));
    r.sum = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    float most[8];
    _mm256_storeu_ps(most, mostSoFar);
    for (float m : most)
        r.most = std::max(r.most, m);
    _mm256_zeroupper();
    finishStretch(samples, w, k, count, r);
    return r;
}
#endif

using StretchKernel = Stretch (*)(const float*, const double*, int) noexcept;

StretchKernel chooseStretchKernel() noexcept
{
#if defined(__x86_64__)
    if (cpuAllowsAvx2Fma())
        return stretchAvx2;
#endif
    return stretchPortable;
}

const StretchKernel stretchKernel = chooseStretchKernel();
} // namespace

// Every estimate inside a stretch of n samples is a weighted mean of the one
// before it and the stretch's samples, so it stays below |e| + (1 - keep^n) max|x|.
// Under the level that way, nothing in the stretch can count towards a trip,
// and only the estimate at its end is needed. False (nothing changed) when the
// bound does not hold or a sample is not finite; the exact loop decides then.
bool OutputSignalGuard::processQuietStretch(const float* samples, int count) noexcept
{
    constexpr double level = 0.2;
    const Stretch r = stretchKernel(samples, tailWeight + (stretch - count), count);
    // Positive weights: the sum is finite exactly when every sample is (floats
    // cannot overflow it), whatever a NaN did to the maximum.
    if (! std::isfinite(r.sum) || std::abs(estimate) + (1.0 - keepPower[count]) * static_cast<double>(r.most) >= level)
        return false;
    estimate = keepPower[count] * estimate + r.sum;
    runLength = 0;
    return true;
}

int OutputSignalGuard::process(const float* samples, int count) noexcept
{
    if (samples == nullptr)
        return signalSound;
    for (int i = 0; i < count;)
    {
        const int n = std::min(count - i, stretch);
        if (! processQuietStretch(samples + i, n))
            if (const int verdict = processExactly(samples + i, n); verdict != signalSound)
                return verdict;
        i += n;
    }
    return signalSound;
}

int OutputSignalGuard::processExactly(const float* samples, int count) noexcept
{
    constexpr double level = 0.2;
    const double* w = inputWeight;
    const double* d = estimateWeight;
    int i = 0;
    for (; i + group <= count; i += group)
    {
        const double x0 = samples[i], x1 = samples[i + 1], x2 = samples[i + 2], x3 = samples[i + 3];
        // Floats cannot overflow this sum, so it is finite exactly when all four are. A
        // non-finite sample: the exact loop below finds it, after any DC trip before it.
        if (! std::isfinite(x0 + x1 + x2 + x3))
            break;
        const double e0 = d[0] * estimate + w[0] * x0;
        const double e1 = d[1] * estimate + (w[0] * x1 + w[1] * x0);
        const double e2 = d[2] * estimate + (w[0] * x2 + w[1] * x1 + w[2] * x0);
        const double e3 = d[3] * estimate + (w[0] * x3 + w[1] * x2 + w[2] * x1 + w[3] * x0);
        estimate = e3;
        const unsigned high = (std::abs(e0) >= level ? 1u : 0u) | (std::abs(e1) >= level ? 2u : 0u)
                            | (std::abs(e2) >= level ? 4u : 0u) | (std::abs(e3) >= level ? 8u : 0u);
        if (high == 0)
        {
            runLength = 0;
            continue;
        }
        for (unsigned bit = 1; bit < 16; bit <<= 1)
        {
            if ((high & bit) == 0)
                runLength = 0;
            else if (++runLength >= limit)
                return sustainedDc;
        }
    }
    for (; i < count; ++i)
    {
        const float x = samples[i];
        if (! std::isfinite(x))
            return nonFinite;
        estimate += alpha * (static_cast<double>(x) - estimate);
        if (std::abs(estimate) >= level)
        {
            if (++runLength >= limit)
                return sustainedDc;
        }
        else
        {
            runLength = 0;
        }
    }
    return signalSound;
}
