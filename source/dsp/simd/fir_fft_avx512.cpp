/*
 * Computes complex FFTs of 64 and 256 points entirely in AVX-512 registers, and a forward and
 * inverse real transform of 128 samples built on the 64-point one. Points are kept split: 16 real
 * parts in one register and the matching imaginary parts in another. Loads deinterleave the
 * caller's (real, imaginary) pairs and stores interleave them back. Each size factors into four-
 * and 16-point transforms with twiddle multiplies and register transposes between rounds, so no
 * scratch memory is used. Backward transforms reuse the forward core with real and imaginary parts
 * swapped. Everything below is built for AVX-512F, AVX2 and FMA and may only run where the
 * processor has them.
 */
#include "dsp/simd/FirKernels.h"

#if CORVANA_FIR_X86
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx512f,avx2,fma")
// GCC 12 takes the undefined vector inside its shuffle intrinsics for an uninitialised one.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace
{
// 64 points as 4 rows of 16 lanes, n = 16·row + lane, all in registers:
// four-point transforms down the rows, twiddles, and the 16-point transforms
// along the lanes taken apart the same way, 16 = 4 chunks of 4 lanes: two
// more rounds of four-point transforms, each after a 4 × 4 transpose (of
// whole chunks, then of lanes within chunks) that turns lanes into rows.
// The last transpose leaves each row's bins in a 4 × 4 transposed order,
// which the interleaving store undoes for free.
struct Complex
{
    // Lane j of re and lane j of im form one point, so each operation works on 16 independent
    // points at once.
    __m512 re, im;
};

inline Complex operator+(Complex a, Complex b) { return {_mm512_add_ps(a.re, b.re), _mm512_add_ps(a.im, b.im)}; }
inline Complex operator-(Complex a, Complex b) { return {_mm512_sub_ps(a.re, b.re), _mm512_sub_ps(a.im, b.im)}; }

// Forward four-point transform across x[0..3], lane by lane, in place.
inline void dft4(Complex* x)
{
    // Radix-2 split: t0 and t2 sum the even and the odd inputs, and t1 and t3 are their
    // differences. Bins 0 and 2 come from the sums, and bins 1 and 3 from the differences, with t3
    // turned by -i or +i.
    const Complex t0 = x[0] + x[2], t1 = x[0] - x[2], t2 = x[1] + x[3], t3 = x[1] - x[3];
    x[0] = t0 + t2;
    x[2] = t0 - t2;
    // t1 ∓ i·t3
    x[1] = {_mm512_add_ps(t1.re, t3.im), _mm512_sub_ps(t1.im, t3.re)};
    // +i·t3 is (-t3.im, t3.re), which gives bin 3.
    x[3] = {_mm512_sub_ps(t1.re, t3.im), _mm512_add_ps(t1.im, t3.re)};
}

// x[1..3] times the twiddles in rows 0..2 of the tables.
inline void twiddle(Complex* x, const float (&re)[3][16], const float (&im)[3][16])
{
    // Row 0 is skipped because its twiddle is 1 in every lane.
    for (int k = 1; k < 4; ++k)
    {
        const __m512 c = _mm512_load_ps(re[k - 1]), s = _mm512_load_ps(im[k - 1]);
        // (re + i·im)(c + i·s) is re·c - im·s plus i times re·s + im·c; each part takes one fused
        // multiply and one multiply.
        const __m512 r = _mm512_fmsub_ps(x[k].re, c, _mm512_mul_ps(x[k].im, s));
        const __m512 i = _mm512_fmadd_ps(x[k].re, s, _mm512_mul_ps(x[k].im, c));
        x[k] = {r, i};
    }
}

// Out[j] = chunk j of v[0], v[1], v[2], v[3].
inline void transposeChunks(__m512* v)
{
    // The first round pairs the low two chunks of v[0] and v[1] (t0) and their high two (t1), and
    // likewise for v[2] and v[3] (t2, t3). The second round takes the even and the odd chunks of
    // those pairs, so chunk j of every source lands in v[j].
    const __m512 t0 = _mm512_shuffle_f32x4(v[0], v[1], 0x44), t1 = _mm512_shuffle_f32x4(v[0], v[1], 0xEE);
    const __m512 t2 = _mm512_shuffle_f32x4(v[2], v[3], 0x44), t3 = _mm512_shuffle_f32x4(v[2], v[3], 0xEE);
    v[0] = _mm512_shuffle_f32x4(t0, t2, 0x88);
    v[1] = _mm512_shuffle_f32x4(t0, t2, 0xDD);
    v[2] = _mm512_shuffle_f32x4(t1, t3, 0x88);
    v[3] = _mm512_shuffle_f32x4(t1, t3, 0xDD);
}

// Within every chunk: out[j] lane m = v[m] lane j.
inline void transposeLanes(__m512* v)
{
    // Runs the usual 4 × 4 float transpose inside each 128-bit chunk. The unpacks interleave lanes
    // of v[0] with v[1] and of v[2] with v[3]. The shuffles then take lane pairs from both.
    const __m512 u0 = _mm512_unpacklo_ps(v[0], v[1]), u1 = _mm512_unpackhi_ps(v[0], v[1]);
    const __m512 u2 = _mm512_unpacklo_ps(v[2], v[3]), u3 = _mm512_unpackhi_ps(v[2], v[3]);
    v[0] = _mm512_shuffle_ps(u0, u2, 0x44);
    v[1] = _mm512_shuffle_ps(u0, u2, 0xEE);
    v[2] = _mm512_shuffle_ps(u1, u3, 0x44);
    v[3] = _mm512_shuffle_ps(u1, u3, 0xEE);
}

// The real and the imaginary registers get the same permutation, so each point keeps its two parts
// together.
inline void transpose(Complex* x, void (*how)(__m512*))
{
    __m512 re[4] = {x[0].re, x[1].re, x[2].re, x[3].re};
    __m512 im[4] = {x[0].im, x[1].im, x[2].im, x[3].im};
    how(re);
    how(im);
    for (int j = 0; j < 4; ++j)
        x[j] = {re[j], im[j]};
}

// e^(-2πi·lane·row / 64) for rows 1 to 3, then e^(-2πi·(lane mod 4)·row / 16)
// (written out: a table made at start-up would run vector code before anyone
// has asked whether the processor has it).
alignas(64) constexpr float rowTwiddleRe[3][16] = {
    {1.0f, 0.995184727f, 0.98078528f, 0.956940336f, 0.923879533f, 0.881921264f, 0.831469612f, 0.773010453f, 0.707106781f, 0.634393284f, 0.555570233f, 0.471396737f, 0.382683432f, 0.290284677f, 0.195090322f, 0.0980171403f},
    {1.0f, 0.98078528f, 0.923879533f, 0.831469612f, 0.707106781f, 0.555570233f, 0.382683432f, 0.195090322f, 6.123234e-17f, -0.195090322f, -0.382683432f, -0.555570233f, -0.707106781f, -0.831469612f, -0.923879533f, -0.98078528f},
    {1.0f, 0.956940336f, 0.831469612f, 0.634393284f, 0.382683432f, 0.0980171403f, -0.195090322f, -0.471396737f, -0.707106781f, -0.881921264f, -0.98078528f, -0.995184727f, -0.923879533f, -0.773010453f, -0.555570233f, -0.290284677f},
};
// After the first dft4, x[k] lane n holds bin k of the four points n, n + 16, n + 32, n + 48. Row
// k - 1, lane n supplies e^(-2πi·n·k/64), which joins those 16 short transforms into the 64-point
// one.
alignas(64) constexpr float rowTwiddleIm[3][16] = {
    {0.0f, -0.0980171403f, -0.195090322f, -0.290284677f, -0.382683432f, -0.471396737f, -0.555570233f, -0.634393284f, -0.707106781f, -0.773010453f, -0.831469612f, -0.881921264f, -0.923879533f, -0.956940336f, -0.98078528f, -0.995184727f},
    {0.0f, -0.195090322f, -0.382683432f, -0.555570233f, -0.707106781f, -0.831469612f, -0.923879533f, -0.98078528f, -1.0f, -0.98078528f, -0.923879533f, -0.831469612f, -0.707106781f, -0.555570233f, -0.382683432f, -0.195090322f},
    {0.0f, -0.290284677f, -0.555570233f, -0.773010453f, -0.923879533f, -0.995184727f, -0.98078528f, -0.881921264f, -0.707106781f, -0.471396737f, -0.195090322f, 0.0980171403f, 0.382683432f, 0.634393284f, 0.831469612f, 0.956940336f},
};
// After the chunk transpose, lane b of each chunk of x[c] is input 4c + b of a 16-point transform.
// Its twiddle after the next dft4 is e^(-2πi·b·k/16) for x[k], so only b = lane mod 4 matters and
// the pattern repeats in all four chunks.
alignas(64) constexpr float chunkTwiddleRe[3][16] = {
    {1.0f, 0.923879533f, 0.707106781f, 0.382683432f, 1.0f, 0.923879533f, 0.707106781f, 0.382683432f, 1.0f, 0.923879533f, 0.707106781f, 0.382683432f, 1.0f, 0.923879533f, 0.707106781f, 0.382683432f},
    {1.0f, 0.707106781f, 6.123234e-17f, -0.707106781f, 1.0f, 0.707106781f, 6.123234e-17f, -0.707106781f, 1.0f, 0.707106781f, 6.123234e-17f, -0.707106781f, 1.0f, 0.707106781f, 6.123234e-17f, -0.707106781f},
    {1.0f, 0.382683432f, -0.707106781f, -0.923879533f, 1.0f, 0.382683432f, -0.707106781f, -0.923879533f, 1.0f, 0.382683432f, -0.707106781f, -0.923879533f, 1.0f, 0.382683432f, -0.707106781f, -0.923879533f},
};
alignas(64) constexpr float chunkTwiddleIm[3][16] = {
    {0.0f, -0.382683432f, -0.707106781f, -0.923879533f, 0.0f, -0.382683432f, -0.707106781f, -0.923879533f, 0.0f, -0.382683432f, -0.707106781f, -0.923879533f, 0.0f, -0.382683432f, -0.707106781f, -0.923879533f},
    {0.0f, -0.707106781f, -1.0f, -0.707106781f, 0.0f, -0.707106781f, -1.0f, -0.707106781f, 0.0f, -0.707106781f, -1.0f, -0.707106781f, 0.0f, -0.707106781f, -1.0f, -0.707106781f},
    {0.0f, -0.923879533f, -0.707106781f, 0.382683432f, 0.0f, -0.923879533f, -0.707106781f, 0.382683432f, 0.0f, -0.923879533f, -0.707106781f, 0.382683432f, 0.0f, -0.923879533f, -0.707106781f, 0.382683432f},
};

// The transform proper on rows of split points, in place; leaves row r
// lane 4a + b holding bin 16r + 4b + a.
inline void core64(Complex* x)
{
    // Lane n of row r is point 16r + n, so this first dft4 combines points 16 apart.
    dft4(x);
    twiddle(x, rowTwiddleRe, rowTwiddleIm);
    // x[c] chunk a now holds the row-a results for lanes 4c to 4c + 3, which puts the chunk index
    // into the row for the next dft4.
    transpose(x, transposeChunks);
    dft4(x);
    twiddle(x, chunkTwiddleRe, chunkTwiddleIm);
    // Lane swaps inside chunks move the last factor of four into the row index, so the final dft4
    // again runs across rows.
    transpose(x, transposeLanes);
    dft4(x);
}

// Interleaved points (real, imaginary) to split rows, or the other way round.
inline Complex loadRow(const float* in)
{
    // These indices pick the even (real) and odd (imaginary) floats out of the 32 loaded, which
    // are 16 interleaved points.
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512 a = _mm512_loadu_ps(in), b = _mm512_loadu_ps(in + 16);
    return {_mm512_permutex2var_ps(a, evens, b), _mm512_permutex2var_ps(a, odds, b)};
}

// Stores one row of core64's output interleaved in bin order.
inline void storeRow64(float* out, __m512 re, __m512 im)
{
    // Bin 16r + j with j = 4b + a sits in lane 4a + b, so the row's bins 0, 1, 2 and 3 come from
    // lanes 0, 4, 8 and 12. Indices of 16 and above take the imaginary register, so each pair of
    // entries writes one interleaved point.
    const __m512i low = _mm512_setr_epi32(0, 16, 4, 20, 8, 24, 12, 28, 1, 17, 5, 21, 9, 25, 13, 29);
    const __m512i high = _mm512_setr_epi32(2, 18, 6, 22, 10, 26, 14, 30, 3, 19, 7, 23, 11, 27, 15, 31);
    _mm512_storeu_ps(out, _mm512_permutex2var_ps(re, low, im));
    _mm512_storeu_ps(out + 16, _mm512_permutex2var_ps(re, high, im));
}

// The backward transform is the forward one with real and imaginary parts
// swapped on the way in and out.
template <bool backward>
void fft64(const float* in, float* out)
{
    Complex x[4];
    for (int row = 0; row < 4; ++row)
    {
        const Complex r = loadRow(in + 32 * row);
        // Swapping the parts turns x into i·conj(x). Its forward transform is i·conj of the
        // unnormalised backward transform of x, and swapping again at the store removes the
        // i·conj.
        x[row] = backward ? Complex{r.im, r.re} : r;
    }
    core64(x);
    for (int row = 0; row < 4; ++row)
        if (backward)
            storeRow64(out + 32 * row, x[row].im, x[row].re);
        else
            storeRow64(out + 32 * row, x[row].re, x[row].im);
}

// 256 points as 16 rows of 16 lanes, n = 16·row + lane: 16-point transforms
// down the rows, twiddles, a 16 × 16 transpose, and 16-point transforms down
// the rows again, which leaves the bins in order, 16 to a row.

// Forward 16-point transform across x[0..15], lane by lane, in place: four
// four-point transforms, twiddles that are the same in every lane, four more.
inline void dft16(Complex* x)
{
    // e^(-2πi·m / 16), m = 0..9.
    constexpr float c[10] = {1.0f, 0.923879533f, 0.707106781f, 0.382683432f, 0.0f,
                             -0.382683432f, -0.707106781f, -0.923879533f, -1.0f, -0.923879533f};
    // Tables of e^(-2πi·m/16). The largest index used is n2·k1 = 3·3 = 9, hence ten entries.
    constexpr float s[10] = {0.0f, -0.382683432f, -0.707106781f, -0.923879533f, -1.0f,
                             -0.923879533f, -0.707106781f, -0.382683432f, 0.0f, 0.382683432f};
    Complex t[4][4]; // [k1][n2]
    for (int n2 = 0; n2 < 4; ++n2)
    {
        // Gathers the points n2 + 4m for m = 0 to 3, so each dft4 combines inputs four apart, once
        // per n2.
        Complex a[4] = {x[n2], x[4 + n2], x[8 + n2], x[12 + n2]};
        dft4(a);
        t[0][n2] = a[0];
        for (int k1 = 1; k1 < 4; ++k1)
        {
            // The twiddle e^(-2πi·n2·k1/16) is 1 when n2 or k1 is 0, so no multiply is needed
            // there.
            if (n2 == 0)
            {
                t[k1][n2] = a[k1];
                continue;
            }
            const __m512 wc = _mm512_set1_ps(c[n2 * k1]), ws = _mm512_set1_ps(s[n2 * k1]);
            t[k1][n2] = {_mm512_fmsub_ps(a[k1].re, wc, _mm512_mul_ps(a[k1].im, ws)),
                         _mm512_fmadd_ps(a[k1].re, ws, _mm512_mul_ps(a[k1].im, wc))};
        }
    }
    for (int k1 = 0; k1 < 4; ++k1)
    {
        dft4(t[k1]);
        // The second four-point transform over n2 gives k2. Storing at k1 + 4·k2 puts bin k in
        // x[k], so dft16 leaves its output in order.
        for (int k2 = 0; k2 < 4; ++k2)
            x[k1 + 4 * k2] = t[k1][k2];
    }
}

inline __m512 unpackLow64(__m512 a, __m512 b)
{
    return _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
}
inline __m512 unpackHigh64(__m512 a, __m512 b)
{
    return _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
}

// out[j] lane i = v[i] lane j.
inline void transpose16(__m512* v)
{
    // Transposes in three rounds over 16 registers. 32-bit unpacks pair neighbouring rows. 64-bit
    // unpacks build groups of four rows. A chunk transpose then finishes each 4 × 4 block of
    // 128-bit chunks.
    __m512 t[16], u[16];
    for (int i = 0; i < 8; ++i)
    {
        t[2 * i] = _mm512_unpacklo_ps(v[2 * i], v[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(v[2 * i], v[2 * i + 1]);
    }
    // u[4i + j], chunk q: rows 4i to 4i + 3 of column 4q + j.
    for (int i = 0; i < 4; ++i)
    {
        u[4 * i] = unpackLow64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = unpackHigh64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = unpackLow64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = unpackHigh64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int j = 0; j < 4; ++j)
    {
        // u[j], u[4 + j], u[8 + j] and u[12 + j] hold column group j for the four row groups.
        // After the chunk transpose, w[q] is column 4q + j in full, with rows 0 to 15 in lane
        // order.
        __m512 w[4] = {u[j], u[4 + j], u[8 + j], u[12 + j]};
        transposeChunks(w);
        for (int q = 0; q < 4; ++q)
            v[4 * q + j] = w[q];
    }
}

// e^(-2πi·lane·row / 256) for rows 1 to 15.
alignas(64) constexpr float wideTwiddleRe[15][16] = {
    {1.0f, 0.999698819f, 0.998795456f, 0.997290457f, 0.995184727f, 0.992479535f, 0.98917651f, 0.985277642f, 0.98078528f, 0.97570213f, 0.970031253f, 0.963776066f, 0.956940336f, 0.949528181f, 0.941544065f, 0.932992799f},
    {1.0f, 0.998795456f, 0.995184727f, 0.98917651f, 0.98078528f, 0.970031253f, 0.956940336f, 0.941544065f, 0.923879533f, 0.903989293f, 0.881921264f, 0.85772861f, 0.831469612f, 0.803207531f, 0.773010453f, 0.740951125f},
    {1.0f, 0.997290457f, 0.98917651f, 0.97570213f, 0.956940336f, 0.932992799f, 0.903989293f, 0.870086991f, 0.831469612f, 0.788346428f, 0.740951125f, 0.689540545f, 0.634393284f, 0.575808191f, 0.514102744f, 0.44961133f},
    {1.0f, 0.995184727f, 0.98078528f, 0.956940336f, 0.923879533f, 0.881921264f, 0.831469612f, 0.773010453f, 0.707106781f, 0.634393284f, 0.555570233f, 0.471396737f, 0.382683432f, 0.290284677f, 0.195090322f, 0.0980171403f},
    {1.0f, 0.992479535f, 0.970031253f, 0.932992799f, 0.881921264f, 0.817584813f, 0.740951125f, 0.653172843f, 0.555570233f, 0.44961133f, 0.336889853f, 0.21910124f, 0.0980171403f, -0.0245412285f, -0.146730474f, -0.266712757f},
    {1.0f, 0.98917651f, 0.956940336f, 0.903989293f, 0.831469612f, 0.740951125f, 0.634393284f, 0.514102744f, 0.382683432f, 0.24298018f, 0.0980171403f, -0.0490676743f, -0.195090322f, -0.336889853f, -0.471396737f, -0.595699304f},
    {1.0f, 0.985277642f, 0.941544065f, 0.870086991f, 0.773010453f, 0.653172843f, 0.514102744f, 0.359895037f, 0.195090322f, 0.0245412285f, -0.146730474f, -0.31368174f, -0.471396737f, -0.615231591f, -0.740951125f, -0.844853565f},
    {1.0f, 0.98078528f, 0.923879533f, 0.831469612f, 0.707106781f, 0.555570233f, 0.382683432f, 0.195090322f, 6.123234e-17f, -0.195090322f, -0.382683432f, -0.555570233f, -0.707106781f, -0.831469612f, -0.923879533f, -0.98078528f},
    {1.0f, 0.97570213f, 0.903989293f, 0.788346428f, 0.634393284f, 0.44961133f, 0.24298018f, 0.0245412285f, -0.195090322f, -0.405241314f, -0.595699304f, -0.757208847f, -0.881921264f, -0.963776066f, -0.998795456f, -0.985277642f},
    {1.0f, 0.970031253f, 0.881921264f, 0.740951125f, 0.555570233f, 0.336889853f, 0.0980171403f, -0.146730474f, -0.382683432f, -0.595699304f, -0.773010453f, -0.903989293f, -0.98078528f, -0.998795456f, -0.956940336f, -0.85772861f},
    {1.0f, 0.963776066f, 0.85772861f, 0.689540545f, 0.471396737f, 0.21910124f, -0.0490676743f, -0.31368174f, -0.555570233f, -0.757208847f, -0.903989293f, -0.985277642f, -0.995184727f, -0.932992799f, -0.803207531f, -0.615231591f},
    {1.0f, 0.956940336f, 0.831469612f, 0.634393284f, 0.382683432f, 0.0980171403f, -0.195090322f, -0.471396737f, -0.707106781f, -0.881921264f, -0.98078528f, -0.995184727f, -0.923879533f, -0.773010453f, -0.555570233f, -0.290284677f},
    {1.0f, 0.949528181f, 0.803207531f, 0.575808191f, 0.290284677f, -0.0245412285f, -0.336889853f, -0.615231591f, -0.831469612f, -0.963776066f, -0.998795456f, -0.932992799f, -0.773010453f, -0.53499762f, -0.24298018f, 0.0735645636f},
    {1.0f, 0.941544065f, 0.773010453f, 0.514102744f, 0.195090322f, -0.146730474f, -0.471396737f, -0.740951125f, -0.923879533f, -0.998795456f, -0.956940336f, -0.803207531f, -0.555570233f, -0.24298018f, 0.0980171403f, 0.427555093f},
    {1.0f, 0.932992799f, 0.740951125f, 0.44961133f, 0.0980171403f, -0.266712757f, -0.595699304f, -0.844853565f, -0.98078528f, -0.985277642f, -0.85772861f, -0.615231591f, -0.290284677f, 0.0735645636f, 0.427555093f, 0.724247083f},
};
// After the first dft16, row k lane n holds bin k of the 16 points n, n + 16, …, n + 240. Row k -
// 1 supplies e^(-2πi·n·k/256), which joins those 16-point transforms into one of 256 points.
alignas(64) constexpr float wideTwiddleIm[15][16] = {
    {0.0f, -0.0245412285f, -0.0490676743f, -0.0735645636f, -0.0980171403f, -0.122410675f, -0.146730474f, -0.170961889f, -0.195090322f, -0.21910124f, -0.24298018f, -0.266712757f, -0.290284677f, -0.31368174f, -0.336889853f, -0.359895037f},
    {0.0f, -0.0490676743f, -0.0980171403f, -0.146730474f, -0.195090322f, -0.24298018f, -0.290284677f, -0.336889853f, -0.382683432f, -0.427555093f, -0.471396737f, -0.514102744f, -0.555570233f, -0.595699304f, -0.634393284f, -0.671558955f},
    {0.0f, -0.0735645636f, -0.146730474f, -0.21910124f, -0.290284677f, -0.359895037f, -0.427555093f, -0.492898192f, -0.555570233f, -0.615231591f, -0.671558955f, -0.724247083f, -0.773010453f, -0.817584813f, -0.85772861f, -0.893224301f},
    {0.0f, -0.0980171403f, -0.195090322f, -0.290284677f, -0.382683432f, -0.471396737f, -0.555570233f, -0.634393284f, -0.707106781f, -0.773010453f, -0.831469612f, -0.881921264f, -0.923879533f, -0.956940336f, -0.98078528f, -0.995184727f},
    {0.0f, -0.122410675f, -0.24298018f, -0.359895037f, -0.471396737f, -0.575808191f, -0.671558955f, -0.757208847f, -0.831469612f, -0.893224301f, -0.941544065f, -0.97570213f, -0.995184727f, -0.999698819f, -0.98917651f, -0.963776066f},
    {0.0f, -0.146730474f, -0.290284677f, -0.427555093f, -0.555570233f, -0.671558955f, -0.773010453f, -0.85772861f, -0.923879533f, -0.970031253f, -0.995184727f, -0.998795456f, -0.98078528f, -0.941544065f, -0.881921264f, -0.803207531f},
    {0.0f, -0.170961889f, -0.336889853f, -0.492898192f, -0.634393284f, -0.757208847f, -0.85772861f, -0.932992799f, -0.98078528f, -0.999698819f, -0.98917651f, -0.949528181f, -0.881921264f, -0.788346428f, -0.671558955f, -0.53499762f},
    {0.0f, -0.195090322f, -0.382683432f, -0.555570233f, -0.707106781f, -0.831469612f, -0.923879533f, -0.98078528f, -1.0f, -0.98078528f, -0.923879533f, -0.831469612f, -0.707106781f, -0.555570233f, -0.382683432f, -0.195090322f},
    {0.0f, -0.21910124f, -0.427555093f, -0.615231591f, -0.773010453f, -0.893224301f, -0.970031253f, -0.999698819f, -0.98078528f, -0.914209756f, -0.803207531f, -0.653172843f, -0.471396737f, -0.266712757f, -0.0490676743f, 0.170961889f},
    {0.0f, -0.24298018f, -0.471396737f, -0.671558955f, -0.831469612f, -0.941544065f, -0.995184727f, -0.98917651f, -0.923879533f, -0.803207531f, -0.634393284f, -0.427555093f, -0.195090322f, 0.0490676743f, 0.290284677f, 0.514102744f},
    {0.0f, -0.266712757f, -0.514102744f, -0.724247083f, -0.881921264f, -0.97570213f, -0.998795456f, -0.949528181f, -0.831469612f, -0.653172843f, -0.427555093f, -0.170961889f, 0.0980171403f, 0.359895037f, 0.595699304f, 0.788346428f},
    {0.0f, -0.290284677f, -0.555570233f, -0.773010453f, -0.923879533f, -0.995184727f, -0.98078528f, -0.881921264f, -0.707106781f, -0.471396737f, -0.195090322f, 0.0980171403f, 0.382683432f, 0.634393284f, 0.831469612f, 0.956940336f},
    {0.0f, -0.31368174f, -0.595699304f, -0.817584813f, -0.956940336f, -0.999698819f, -0.941544065f, -0.788346428f, -0.555570233f, -0.266712757f, 0.0490676743f, 0.359895037f, 0.634393284f, 0.844853565f, 0.970031253f, 0.997290457f},
    {0.0f, -0.336889853f, -0.634393284f, -0.85772861f, -0.98078528f, -0.98917651f, -0.881921264f, -0.671558955f, -0.382683432f, -0.0490676743f, 0.290284677f, 0.595699304f, 0.831469612f, 0.970031253f, 0.995184727f, 0.903989293f},
    {0.0f, -0.359895037f, -0.671558955f, -0.893224301f, -0.995184727f, -0.963776066f, -0.803207531f, -0.53499762f, -0.195090322f, 0.170961889f, 0.514102744f, 0.788346428f, 0.956940336f, 0.997290457f, 0.903989293f, 0.689540545f},
};

// Uses the same part swap as fft64 for the backward direction. All 256 points stay in 32
// registers.
template <bool backward>
void fft256(const float* in, float* out)
{
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    Complex x[16];
    for (int row = 0; row < 16; ++row)
    {
        const __m512 a = _mm512_loadu_ps(in + 32 * row), b = _mm512_loadu_ps(in + 32 * row + 16);
        const __m512 even = _mm512_permutex2var_ps(a, evens, b), odd = _mm512_permutex2var_ps(a, odds, b);
        x[row] = backward ? Complex{odd, even} : Complex{even, odd};
    }
    dft16(x);
    // Row 0 is skipped because its twiddle is 1.
    for (int row = 1; row < 16; ++row)
    {
        const __m512 c = _mm512_load_ps(wideTwiddleRe[row - 1]), s = _mm512_load_ps(wideTwiddleIm[row - 1]);
        const __m512 r = _mm512_fmsub_ps(x[row].re, c, _mm512_mul_ps(x[row].im, s));
        const __m512 i = _mm512_fmadd_ps(x[row].re, s, _mm512_mul_ps(x[row].im, c));
        x[row] = {r, i};
    }
    __m512 re[16], im[16];
    for (int row = 0; row < 16; ++row)
    {
        re[row] = x[row].re;
        im[row] = x[row].im;
    }
    // After the transpose, lane becomes row, so the second dft16 combines the 16 subsequences
    // across rows and leaves bin 16·row + lane in place.
    transpose16(re);
    transpose16(im);
    for (int row = 0; row < 16; ++row)
        x[row] = {re[row], im[row]};
    dft16(x);
    // The bins are already in order within each row, so the store only interleaves. Lanes 0 to 7
    // of the two parts fill the first 16 floats, and lanes 8 to 15 fill the next 16.
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    for (int row = 0; row < 16; ++row)
    {
        // Swaps the parts back, completing the backward trick.
        const __m512 r = backward ? x[row].im : x[row].re, i = backward ? x[row].re : x[row].im;
        _mm512_storeu_ps(out + 32 * row, _mm512_permutex2var_ps(r, low, i));
        _mm512_storeu_ps(out + 32 * row + 16, _mm512_permutex2var_ps(r, high, i));
    }
}
} // namespace

void firRealForward64Avx512(const float* x, const float* twiddles, float* spectrum)
{
    // The complex transform of the samples in pairs, then the unfold (as in
    // firUnfoldAvx512) straight from the registers: each row's bins in order,
    // and the mirrored bins 64 - k gathered from the rows that hold them.
    Complex z[4];
    for (int row = 0; row < 4; ++row)
        z[row] = loadRow(x + 32 * row);
    // The 128 samples are read as 64 complex pairs. Their bins come out in core64's scrambled lane
    // order, so both bin k and its mirror 64 - k are fetched by permutation.
    core64(z);
    // Lane j takes lane 4·(j mod 4) + j/4, which holds bin 16·row + j.
    const __m512i natural = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    // Lane j needs bin 64 - 16·row - j. For j ≥ 1 this is offset 16 - j in row 3 - row: for
    // example j = 1 gives offset 15, lane 15, and j = 2 gives offset 14, lane 11. For j = 0 it is
    // lane 0 of row (4 - row) mod 4 (index 16), with bin 64 read as bin 0.
    const __m512i mirror = _mm512_setr_epi32(16, 15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4);
    const __m512 halfOne = _mm512_set1_ps(0.5f);
    float* re = spectrum;
    float* im = spectrum + 64;
    float dc = 0.0f, nyquist = 0.0f;
    for (int row = 0; row < 4; ++row)
    {
        const Complex& high = z[3 - row];
        const Complex& wrapped = z[(4 - row) & 3];
        const __m512 zr = _mm512_permutexvar_ps(natural, z[row].re), zi = _mm512_permutexvar_ps(natural, z[row].im);
        const __m512 mr = _mm512_permutex2var_ps(high.re, mirror, wrapped.re);
        const __m512 mi = _mm512_permutex2var_ps(high.im, mirror, wrapped.im);
        const __m512 c = _mm512_load_ps(twiddles + 16 * row), t = _mm512_load_ps(twiddles + 64 + 16 * row);
        // A = Z[k] + conj Z[64 - k] and B = Z[k] - conj Z[64 - k]. Then X[k] = (A - i·W·B)/2 with
        // W = cos - i·sin of 2πk/128, which expands into the two fused lines below.
        const __m512 ar = _mm512_add_ps(zr, mr), ai = _mm512_sub_ps(zi, mi);
        const __m512 br = _mm512_sub_ps(zr, mr), bi = _mm512_add_ps(zi, mi);
        const __m512 xr = _mm512_fnmadd_ps(t, br, _mm512_fmadd_ps(c, bi, ar));
        const __m512 xi = _mm512_fnmadd_ps(t, bi, _mm512_fnmadd_ps(c, br, ai));
        _mm512_store_ps(re + 16 * row, _mm512_mul_ps(xr, halfOne));
        _mm512_store_ps(im + 16 * row, _mm512_mul_ps(xi, halfOne));
        // At k = 0 the formula gives Z0.re + Z0.im with a zero imaginary part, so that slot
        // instead holds Nyquist, Z0.re - Z0.im. For 128 samples of 1, Z[0] = 64 + 64i, so DC = 128
        // and Nyquist = 0.
        if (row == 0)
        {
            const float r0 = _mm512_cvtss_f32(zr), i0 = _mm512_cvtss_f32(zi);
            dc = r0 + i0;
            nyquist = r0 - i0;
        }
    }
    // Written after the loop, over the halved values the row-0 store left in lane 0.
    re[0] = dc;
    im[0] = nyquist;
}

void firRealInverse64Avx512(const float* spectrum, const float* twiddles, float* x)
{
    // The fold (as in firFoldAvx512) straight into the rows of the backward transform.
    const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const float* re = spectrum;
    const float* im = spectrum + 64;
    const float dc = re[0], nyquist = im[0];
    Complex y[4];
    for (int row = 0; row < 4; ++row)
    {
        const int k = 16 * row;
        const __m512 xr = _mm512_load_ps(re + k), xi = _mm512_load_ps(im + k);
        // Lane j holds the mirror bin 64 - k - j. In row 0, lane 0 reads index 64, one past each
        // run: im[0] for the real run, and the float after the spectrum for the imaginary run. The
        // blend below replaces that lane.
        const __m512 mr = _mm512_permutexvar_ps(reverse, _mm512_loadu_ps(re + 64 - k - 15));
        const __m512 mi = _mm512_permutexvar_ps(reverse, _mm512_loadu_ps(im + 64 - k - 15));
        const __m512 c = _mm512_load_ps(twiddles + k), t = _mm512_load_ps(twiddles + 64 + k);
        // Z[k] = A + i·conj(W)·B with A and B built as in the forward direction but left unhalved.
        // Each bin becomes 2·Z[k], so the 64-point backward transform yields 128 times the
        // samples, the scale of an unnormalised 128-point inverse.
        const __m512 ar = _mm512_add_ps(xr, mr), ai = _mm512_sub_ps(xi, mi);
        const __m512 br = _mm512_sub_ps(xr, mr), bi = _mm512_add_ps(xi, mi);
        __m512 yr = _mm512_fnmadd_ps(t, br, _mm512_fnmadd_ps(c, bi, ar));
        __m512 yi = _mm512_fnmadd_ps(t, bi, _mm512_fmadd_ps(c, br, ai));
        if (row == 0)
        {
            // Rebuilds lane 0 from DC and Nyquist at the same double scale. With DC 128 and
            // Nyquist 0 this gives 128 + 128i, whose backward transform is 128 in every sample:
            // 128 times an all-ones input.
            yr = _mm512_mask_blend_ps(1, yr, _mm512_set1_ps(dc + nyquist));
            yi = _mm512_mask_blend_ps(1, yi, _mm512_set1_ps(dc - nyquist));
        }
        // Swapped so that the forward core computes the backward transform; the store swaps the
        // parts back.
        y[row] = {yi, yr};
    }
    core64(y);
    for (int row = 0; row < 4; ++row)
        storeRow64(x + 32 * row, y[row].im, y[row].re);
}

// The direction is fixed at compile time; each call does one transform.
void firFft64ForwardAvx512(const float* in, float* out) { fft64<false>(in, out); }
void firFft64BackwardAvx512(const float* in, float* out) { fft64<true>(in, out); }
void firFft256ForwardAvx512(const float* in, float* out) { fft256<false>(in, out); }
void firFft256BackwardAvx512(const float* in, float* out) { fft256<true>(in, out); }

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
