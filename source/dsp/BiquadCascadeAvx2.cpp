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

namespace
{
// Section in transposed direct form II as a state-space system, state (z1, z2):
// y = b0 x + z1, z1' = (b1 - a1 b0) x - a1 z1 + z2, z2' = (b2 - a2 b0) x - a2 z1.
// Four steps of it as one: outputs Y = Ys1 z1 + Ys2 z2 + sum Yx[m] x[m], states
// S' = Ss1 z1 + Ss2 z2 + sum Sx[m] x[m].
struct BlockForm
{
    __m256d ys1, ys2, yx[4];
    __m128d ss1, ss2, sx[4];
    __m128d s;
};

// With g0 = 1, g1 = -a1, gk = -a1 g(k-1) - a2 g(k-2) (and g(-1) = 0):
// A^k = [[gk, g(k-1)], [-a2 g(k-1), -a2 g(k-2)]], the rows C A^k = (gk, g(k-1)),
// A^j B = (gj p + g(j-1) q, -a2 (g(j-1) p + g(j-2) q)) for j >= 1, and the
// impulse response h0 = b0, hk = g(k-1) p + g(k-2) q.
BlockForm blockForm(const BiquadBlockSection& c) noexcept
{
    const double p = c.b1 - c.a1 * c.b0, q = c.b2 - c.a2 * c.b0;
    const double g0 = 1.0, g1 = -c.a1;
    const double g2 = -c.a1 * g1 - c.a2 * g0;
    const double g3 = -c.a1 * g2 - c.a2 * g1;
    const double g4 = -c.a1 * g3 - c.a2 * g2;
    const double h0 = c.b0, h1 = p, h2 = g1 * p + q, h3 = g2 * p + g1 * q;
    // A^j B for j = 0 ... 3.
    const double v1a = g1 * p + q, v1b = -c.a2 * p;
    const double v2a = g2 * p + g1 * q, v2b = -c.a2 * (g1 * p + q);
    const double v3a = g3 * p + g2 * q, v3b = -c.a2 * (g2 * p + g1 * q);
    BlockForm f;
    f.ys1 = _mm256_setr_pd(g0, g1, g2, g3);
    f.ys2 = _mm256_setr_pd(0.0, g0, g1, g2);
    f.yx[0] = _mm256_setr_pd(h0, h1, h2, h3);
    f.yx[1] = _mm256_setr_pd(0.0, h0, h1, h2);
    f.yx[2] = _mm256_setr_pd(0.0, 0.0, h0, h1);
    f.yx[3] = _mm256_setr_pd(0.0, 0.0, 0.0, h0);
    f.sx[0] = _mm_setr_pd(v3a, v3b);
    f.sx[1] = _mm_setr_pd(v2a, v2b);
    f.sx[2] = _mm_setr_pd(v1a, v1b);
    f.sx[3] = _mm_setr_pd(p, q);
    f.ss1 = _mm_setr_pd(g4, -c.a2 * g3);
    f.ss2 = _mm_setr_pd(g3, -c.a2 * g2);
    f.s = _mm_setr_pd(c.z1, c.z2);
    return f;
}

// Four samples of one section from four inputs in memory; the outputs rounded to float.
inline __attribute__((always_inline, target("avx2,fma"))) __m128 blockStep(BlockForm& f, const double* x) noexcept
{
    const __m256d x0 = _mm256_broadcast_sd(x), x1 = _mm256_broadcast_sd(x + 1), x2 = _mm256_broadcast_sd(x + 2),
                  x3 = _mm256_broadcast_sd(x + 3);
    // Pairwise sums: short chains off the recursion.
    const __m256d fromInputs = _mm256_add_pd(_mm256_fmadd_pd(f.yx[1], x1, _mm256_mul_pd(f.yx[0], x0)),
                                             _mm256_fmadd_pd(f.yx[3], x3, _mm256_mul_pd(f.yx[2], x2)));
    const __m128d toState
        = _mm_add_pd(_mm_fmadd_pd(f.sx[1], _mm256_castpd256_pd128(x1), _mm_mul_pd(f.sx[0], _mm256_castpd256_pd128(x0))),
                     _mm_fmadd_pd(f.sx[3], _mm256_castpd256_pd128(x3), _mm_mul_pd(f.sx[2], _mm256_castpd256_pd128(x2))));
    const __m128d z1 = _mm_movedup_pd(f.s), z2 = _mm_unpackhi_pd(f.s, f.s);
    const __m256d y = _mm256_fmadd_pd(f.ys1, _mm256_broadcastsd_pd(z1), _mm256_fmadd_pd(f.ys2, _mm256_broadcastsd_pd(z2), fromInputs));
    f.s = _mm_fmadd_pd(f.ss1, z1, _mm_fmadd_pd(f.ss2, z2, toState));
    return _mm256_cvtpd_ps(y);
}

// The exact sample-by-sample form for the samples after the last whole step.
inline float tdf2(double* z, const BiquadBlockSection& c, float input) noexcept
{
    const double x = input;
    const double y = c.b0 * x + z[0];
    z[0] = (c.b1 * x + z[1]) - c.a1 * y;
    z[1] = c.b2 * x - c.a2 * y;
    return static_cast<float>(y);
}
} // namespace

__attribute__((target("avx2,fma"))) void biquadBlockCascadeAvx2(BiquadBlockSection* sections, unsigned count,
                                                                const float* in, float* out,
                                                                unsigned numSamples) noexcept
{
    const bool two = count >= 2;
    BlockForm first = blockForm(sections[0]);
    BlockForm second = blockForm(sections[two ? 1 : 0]);
    alignas(32) double x[4], between[4];
    unsigned i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        _mm256_store_pd(x, _mm256_cvtps_pd(_mm_loadu_ps(in + i)));
        __m128 y = blockStep(first, x);
        if (two)
        {
            _mm256_store_pd(between, _mm256_cvtps_pd(y));
            y = blockStep(second, between);
        }
        _mm_storeu_ps(out + i, y);
    }
    double z[2][2];
    _mm_storeu_pd(z[0], first.s);
    _mm_storeu_pd(z[1], second.s);
    for (; i < numSamples; ++i)
    {
        const float y = tdf2(z[0], sections[0], in[i]);
        out[i] = two ? tdf2(z[1], sections[1], y) : y;
    }
    sections[0].z1 = z[0][0];
    sections[0].z2 = z[0][1];
    if (two)
    {
        sections[1].z1 = z[1][0];
        sections[1].z2 = z[1][1];
    }
}
