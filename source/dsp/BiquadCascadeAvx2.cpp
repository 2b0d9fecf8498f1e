#include "dsp/BiquadCascadeKernels.h"

#include <immintrin.h>

// Four or eight sections of a cascade in the lanes of one or two vectors.
// Section j runs sample t - Dj at step t: its input is what section j - 1
// made D steps earlier, so the move between lanes (rounding to float included) is off the
// recursion's critical path and the recursions run side by side. Every
// lane does exactly the scalar section's multiplies and adds, in the same
// order and without fused multiply-adds (this file is built without them),
// so the output is bit-identical to running the sections one by one.

namespace
{
constexpr int width = 4;
// Steps between a section and the next. The move between lanes takes about
// as long as four steps of one vector or two steps of two.
template <int V>
constexpr int skewOf = V == 1 ? 4 : 2;

template <int V>
struct Lanes
{
    __m256d b0[V], b1[V], b2[V], a1[V], a2[V];
    __m256d z1[V], z2[V];
};

// One step of every vector. `ring` holds each vector's rounded outputs of
// one skew ago and receives this step's.
template <int V>
inline __attribute__((always_inline)) void step(Lanes<V>& s, __m256d* ring, float input)
{
    __m256d x[V];
    // (y0, y1, y2, y3) of one skew ago -> (the lane before, y0, y1, y2)
    x[0] = _mm256_blend_pd(_mm256_permute4x64_pd(ring[0], _MM_SHUFFLE(2, 1, 0, 0)),
                           _mm256_set1_pd(static_cast<double>(input)), 1);
    for (int v = 1; v < V; ++v)
        x[v] = _mm256_blend_pd(_mm256_permute4x64_pd(ring[v], _MM_SHUFFLE(2, 1, 0, 0)),
                               _mm256_permute4x64_pd(ring[v - 1], _MM_SHUFFLE(3, 3, 3, 3)), 1);
    for (int v = 0; v < V; ++v)
    {
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(s.b0[v], x[v]), s.z1[v]);
        s.z1[v] = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(s.b1[v], x[v]), s.z2[v]), _mm256_mul_pd(s.a1[v], y));
        s.z2[v] = _mm256_sub_pd(_mm256_mul_pd(s.b2[v], x[v]), _mm256_mul_pd(s.a2[v], y));
        ring[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    }
}

inline float lastLane(__m256d v)
{
    const __m128d high = _mm256_extractf128_pd(v, 1);
    return static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
}

// Steps where some lanes have no sample of this block: those lanes keep their states.
// Inlined: as a call it would keep every state vector in memory.
template <int V>
inline __attribute__((always_inline)) void maskedStep(Lanes<V>& s, __m256d (*ring)[V], int t, const float* in,
                                                      float* out, int n)
{
    constexpr int skew = skewOf<V>;
    constexpr int fill = (width * V - 1) * skew;
    __m256d active[V], z1[V], z2[V];
    for (int v = 0; v < V; ++v)
    {
        const double first = double(width * v * skew);
        const __m256d sampleIndex = _mm256_sub_pd(
            _mm256_set1_pd(double(t)),
            _mm256_set_pd(first + 3.0 * skew, first + 2.0 * skew, first + skew, first));
        active[v] = _mm256_and_pd(_mm256_cmp_pd(sampleIndex, _mm256_setzero_pd(), _CMP_GE_OQ),
                                  _mm256_cmp_pd(sampleIndex, _mm256_set1_pd(double(n)), _CMP_LT_OQ));
        z1[v] = s.z1[v];
        z2[v] = s.z2[v];
    }
    step<V>(s, ring[t % skew], t < n ? in[t] : 0.0f);
    for (int v = 0; v < V; ++v)
    {
        s.z1[v] = _mm256_blendv_pd(z1[v], s.z1[v], active[v]);
        s.z2[v] = _mm256_blendv_pd(z2[v], s.z2[v], active[v]);
    }
    if (t >= fill)
        out[t - fill] = lastLane(ring[t % skew][V - 1]);
}

template <int V>
void run(BiquadCascadeLanes* groups, const float* in, float* out, unsigned numSamples) noexcept
{
    constexpr int skew = skewOf<V>;
    constexpr int fill = (width * V - 1) * skew;
    Lanes<V> s;
    for (int v = 0; v < V; ++v)
    {
        s.b0[v] = _mm256_loadu_pd(groups[v].b0);
        s.b1[v] = _mm256_loadu_pd(groups[v].b1);
        s.b2[v] = _mm256_loadu_pd(groups[v].b2);
        s.a1[v] = _mm256_loadu_pd(groups[v].a1);
        s.a2[v] = _mm256_loadu_pd(groups[v].a2);
        s.z1[v] = _mm256_loadu_pd(groups[v].z1);
        s.z2[v] = _mm256_loadu_pd(groups[v].z2);
    }
    const int n = static_cast<int>(numSamples);
    const int total = n + fill;
    __m256d ring[skew][V];
    for (auto& r : ring)
        for (auto& v : r)
            v = _mm256_setzero_pd();
    int t = 0;
    for (; t < fill; ++t)
        maskedStep<V>(s, ring, t, in, out, n);
    // Every lane busy, one skew of steps at a time. In place is safe: out[t - fill]
    // is written only after in[t] was read.
    for (; t + skew <= n; t += skew)
    {
#pragma GCC unroll 4
        for (int j = 0; j < skew; ++j)
        {
            step<V>(s, ring[j], in[t + j]);
            out[t + j - fill] = lastLane(ring[j][V - 1]);
        }
    }
    for (; t < total; ++t)
        maskedStep<V>(s, ring, t, in, out, n);
    for (int v = 0; v < V; ++v)
    {
        _mm256_storeu_pd(groups[v].z1, s.z1[v]);
        _mm256_storeu_pd(groups[v].z2, s.z2[v]);
    }
}
} // namespace

void biquadCascadeAvx2(BiquadCascadeLanes* groups, unsigned numGroups, const float* in, float* out,
                       unsigned numSamples) noexcept
{
    if (numGroups == 2)
        run<2>(groups, in, out, numSamples);
    else
        run<1>(groups, in, out, numSamples);
}
