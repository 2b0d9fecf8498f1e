#include "dsp/BiquadCascadeKernels.h"

#include <immintrin.h>

// Four sections of a cascade in the four lanes of one vector. Lane k runs
// sample t - 4k at step t: its input is what lane k - 1 made four steps
// earlier, so the move between lanes (rounding to float included) is off the
// recursion's critical path and the four recursions run side by side. Every
// lane does exactly the scalar section's multiplies and adds, in the same
// order and without fused multiply-adds (this file is built without them),
// so the output is bit-identical to running the sections one by one.

namespace
{
constexpr int skew = 4;
constexpr int lanes = 4;
constexpr int fill = (lanes - 1) * skew;

struct Lanes
{
    __m256d b0, b1, b2, a1, a2;
    __m256d z1, z2;
};

inline __attribute__((always_inline)) __m256d step(Lanes& s, __m256d previous, float input, __m256d& rounded)
{
    // previous lanes (y0, y1, y2, y3) of four steps ago -> (input, y0, y1, y2)
    const __m256d shifted = _mm256_permute4x64_pd(previous, _MM_SHUFFLE(2, 1, 0, 0));
    const __m256d x = _mm256_blend_pd(shifted, _mm256_set1_pd(static_cast<double>(input)), 1);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(s.b0, x), s.z1);
    s.z1 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(s.b1, x), s.z2), _mm256_mul_pd(s.a1, y));
    s.z2 = _mm256_sub_pd(_mm256_mul_pd(s.b2, x), _mm256_mul_pd(s.a2, y));
    rounded = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    return y;
}

inline float lastLane(__m256d v)
{
    return static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_extractf128_pd(v, 1), _mm256_extractf128_pd(v, 1))));
}

// Steps where some lanes have no sample of this block: those lanes keep their states.
void maskedStep(Lanes& s, __m256d* ring, int t, const float* in, float* out, int n)
{
    const __m256d sampleIndex = _mm256_sub_pd(_mm256_set1_pd(double(t)), _mm256_set_pd(12.0, 8.0, 4.0, 0.0));
    const __m256d active = _mm256_and_pd(_mm256_cmp_pd(sampleIndex, _mm256_setzero_pd(), _CMP_GE_OQ),
                                         _mm256_cmp_pd(sampleIndex, _mm256_set1_pd(double(n)), _CMP_LT_OQ));
    const __m256d z1 = s.z1, z2 = s.z2;
    __m256d rounded;
    step(s, ring[t % skew], t < n ? in[t] : 0.0f, rounded);
    s.z1 = _mm256_blendv_pd(z1, s.z1, active);
    s.z2 = _mm256_blendv_pd(z2, s.z2, active);
    ring[t % skew] = rounded;
    if (t >= fill)
        out[t - fill] = lastLane(rounded);
}
} // namespace

void biquadCascade4Avx2(BiquadCascadeLanes& sections, const float* in, float* out, unsigned numSamples) noexcept
{
    Lanes s;
    s.b0 = _mm256_loadu_pd(sections.b0);
    s.b1 = _mm256_loadu_pd(sections.b1);
    s.b2 = _mm256_loadu_pd(sections.b2);
    s.a1 = _mm256_loadu_pd(sections.a1);
    s.a2 = _mm256_loadu_pd(sections.a2);
    s.z1 = _mm256_loadu_pd(sections.z1);
    s.z2 = _mm256_loadu_pd(sections.z2);

    const int n = static_cast<int>(numSamples);
    const int total = n + fill;
    __m256d ring[skew] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };
    int t = 0;
    for (; t < fill && t < total; ++t)
        maskedStep(s, ring, t, in, out, n);
    // Every lane busy: four steps at a time with the ring in registers. In
    // place is safe as out[t - 12] is written only after in[t] was read.
    __m256d r0 = ring[0], r1 = ring[1], r2 = ring[2], r3 = ring[3];
    for (; t + skew <= n; t += skew)
    {
        step(s, r0, in[t], r0);
        out[t - fill] = lastLane(r0);
        step(s, r1, in[t + 1], r1);
        out[t + 1 - fill] = lastLane(r1);
        step(s, r2, in[t + 2], r2);
        out[t + 2 - fill] = lastLane(r2);
        step(s, r3, in[t + 3], r3);
        out[t + 3 - fill] = lastLane(r3);
    }
    ring[0] = r0, ring[1] = r1, ring[2] = r2, ring[3] = r3;
    for (; t < total; ++t)
        maskedStep(s, ring, t, in, out, n);

    _mm256_storeu_pd(sections.z1, s.z1);
    _mm256_storeu_pd(sections.z2, s.z2);
}
