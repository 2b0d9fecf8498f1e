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
    __m512 re, im;
};

inline Complex operator+(Complex a, Complex b) { return {_mm512_add_ps(a.re, b.re), _mm512_add_ps(a.im, b.im)}; }
inline Complex operator-(Complex a, Complex b) { return {_mm512_sub_ps(a.re, b.re), _mm512_sub_ps(a.im, b.im)}; }

// Forward four-point transform across x[0..3], lane by lane, in place.
inline void dft4(Complex* x)
{
    const Complex t0 = x[0] + x[2], t1 = x[0] - x[2], t2 = x[1] + x[3], t3 = x[1] - x[3];
    x[0] = t0 + t2;
    x[2] = t0 - t2;
    // t1 ∓ i·t3
    x[1] = {_mm512_add_ps(t1.re, t3.im), _mm512_sub_ps(t1.im, t3.re)};
    x[3] = {_mm512_sub_ps(t1.re, t3.im), _mm512_add_ps(t1.im, t3.re)};
}

// x[1..3] times the twiddles in rows 0..2 of the tables.
inline void twiddle(Complex* x, const float (&re)[3][16], const float (&im)[3][16])
{
    for (int k = 1; k < 4; ++k)
    {
        const __m512 c = _mm512_load_ps(re[k - 1]), s = _mm512_load_ps(im[k - 1]);
        const __m512 r = _mm512_fmsub_ps(x[k].re, c, _mm512_mul_ps(x[k].im, s));
        const __m512 i = _mm512_fmadd_ps(x[k].re, s, _mm512_mul_ps(x[k].im, c));
        x[k] = {r, i};
    }
}

// Out[j] = chunk j of v[0], v[1], v[2], v[3].
inline void transposeChunks(__m512* v)
{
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
    const __m512 u0 = _mm512_unpacklo_ps(v[0], v[1]), u1 = _mm512_unpackhi_ps(v[0], v[1]);
    const __m512 u2 = _mm512_unpacklo_ps(v[2], v[3]), u3 = _mm512_unpackhi_ps(v[2], v[3]);
    v[0] = _mm512_shuffle_ps(u0, u2, 0x44);
    v[1] = _mm512_shuffle_ps(u0, u2, 0xEE);
    v[2] = _mm512_shuffle_ps(u1, u3, 0x44);
    v[3] = _mm512_shuffle_ps(u1, u3, 0xEE);
}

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
alignas(64) constexpr float rowTwiddleIm[3][16] = {
    {0.0f, -0.0980171403f, -0.195090322f, -0.290284677f, -0.382683432f, -0.471396737f, -0.555570233f, -0.634393284f, -0.707106781f, -0.773010453f, -0.831469612f, -0.881921264f, -0.923879533f, -0.956940336f, -0.98078528f, -0.995184727f},
    {0.0f, -0.195090322f, -0.382683432f, -0.555570233f, -0.707106781f, -0.831469612f, -0.923879533f, -0.98078528f, -1.0f, -0.98078528f, -0.923879533f, -0.831469612f, -0.707106781f, -0.555570233f, -0.382683432f, -0.195090322f},
    {0.0f, -0.290284677f, -0.555570233f, -0.773010453f, -0.923879533f, -0.995184727f, -0.98078528f, -0.881921264f, -0.707106781f, -0.471396737f, -0.195090322f, 0.0980171403f, 0.382683432f, 0.634393284f, 0.831469612f, 0.956940336f},
};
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

// The backward transform is the forward one with real and imaginary parts
// swapped on the way in and out.
template <bool backward>
void fft64(const float* in, float* out)
{
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    Complex x[4];
    for (int row = 0; row < 4; ++row)
    {
        const __m512 a = _mm512_loadu_ps(in + 32 * row), b = _mm512_loadu_ps(in + 32 * row + 16);
        const __m512 even = _mm512_permutex2var_ps(a, evens, b), odd = _mm512_permutex2var_ps(a, odds, b);
        x[row] = backward ? Complex{odd, even} : Complex{even, odd};
    }
    dft4(x);
    twiddle(x, rowTwiddleRe, rowTwiddleIm);
    transpose(x, transposeChunks);
    dft4(x);
    twiddle(x, chunkTwiddleRe, chunkTwiddleIm);
    transpose(x, transposeLanes);
    dft4(x);
    // Row r lane 4a + b holds bin 16r + 4b + a; interleave in bin order.
    const __m512i low = _mm512_setr_epi32(0, 16, 4, 20, 8, 24, 12, 28, 1, 17, 5, 21, 9, 25, 13, 29);
    const __m512i high = _mm512_setr_epi32(2, 18, 6, 22, 10, 26, 14, 30, 3, 19, 7, 23, 11, 27, 15, 31);
    for (int row = 0; row < 4; ++row)
    {
        const __m512 r = backward ? x[row].im : x[row].re, i = backward ? x[row].re : x[row].im;
        _mm512_storeu_ps(out + 32 * row, _mm512_permutex2var_ps(r, low, i));
        _mm512_storeu_ps(out + 32 * row + 16, _mm512_permutex2var_ps(r, high, i));
    }
}
} // namespace

void firFft64ForwardAvx512(const float* in, float* out) { fft64<false>(in, out); }
void firFft64BackwardAvx512(const float* in, float* out) { fft64<true>(in, out); }

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
