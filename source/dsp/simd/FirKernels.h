#pragma once

// Correlation kernels behind FirFilter, one set per instruction set. Each
// kernel computes, for i in [0, count):
//
//     out[i] = sum over j in [0, taps) of coefficients[j] * window[i + j]
//
// `taps` is a multiple of 16 and `coefficients` is 64-byte aligned. The kernel
// may read up to FirKernelOverread floats past window[count + taps - 2]; the
// values read there never reach the output.

constexpr unsigned FirKernelOverread = 32;

using FirKernelFunction = void (*)(const float* coefficients, unsigned taps, const float* window,
                                   float* out, unsigned count);

void firKernelScalar(const float* coefficients, unsigned taps, const float* window, float* out, unsigned count);

#if defined(__x86_64__) || defined(__i386__)
#define CORVANA_FIR_X86 1
void firKernelSse2(const float* coefficients, unsigned taps, const float* window, float* out, unsigned count);
void firKernelAvx2(const float* coefficients, unsigned taps, const float* window, float* out, unsigned count);
void firKernelAvx512(const float* coefficients, unsigned taps, const float* window, float* out, unsigned count);
#else
#define CORVANA_FIR_X86 0
#endif

// Complex multiply-accumulate over spectra stored as a run of `bins` real
// parts followed by `bins` imaginary parts (`bins` a multiple of 32, 64-byte
// aligned): acc = (accumulate ? acc : 0) + sum over p of a[p] * b[p], bin by
// bin. Slot 0 of each run holds a real bin (DC, Nyquist): those two multiply
// as reals.
using FirSpectrumFunction = void (*)(const float* const* a, const float* const* b, unsigned pairs, float* acc,
                                     unsigned bins, bool accumulate);

// A real transform of 2·half samples made from a complex one of `half`
// points on the samples read as pairs (x[2n] + i·x[2n+1]). twiddles: cos run
// then sin run of 2πk / (2·half), k < half. `half` a multiple of 16, arrays
// 64-byte aligned.
//
// Unfold: z (half + 1 interleaved bins, z[half] = z[0]) to the real signal's
// spectrum as a run of half real parts and a run of half imaginary parts,
// the Nyquist bin (real, like DC) in the imaginary slot of DC.
using FirUnfoldFunction = void (*)(const float* z, const float* twiddles, float* spectrum, unsigned half);
// Fold: such a spectrum (readable 16 floats past its end) back to half
// interleaved bins whose backward complex transform is the real signal's
// unnormalised inverse, in sample pairs.
using FirFoldFunction = void (*)(const float* spectrum, const float* twiddles, float* z, unsigned half);

void firSpectrumScalar(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                       bool accumulate);
void firUnfoldScalar(const float* z, const float* twiddles, float* spectrum, unsigned half);
void firFoldScalar(const float* spectrum, const float* twiddles, float* z, unsigned half);
#if CORVANA_FIR_X86
void firSpectrumAvx2(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                       bool accumulate);
void firUnfoldAvx2(const float* z, const float* twiddles, float* spectrum, unsigned half);
void firFoldAvx2(const float* spectrum, const float* twiddles, float* z, unsigned half);
// Complex transforms of 64 or 256 interleaved points, unnormalised: forward
// (e^(-2πi·nk/N)) or backward, like FFTW's. Any alignment; in and out apart.
void firFft64ForwardAvx512(const float* in, float* out);
void firFft64BackwardAvx512(const float* in, float* out);
void firFft256ForwardAvx512(const float* in, float* out);
void firFft256BackwardAvx512(const float* in, float* out);
// A real transform of 128 samples into the split spectrum of the unfold, and
// back (unnormalised, spectrum readable 16 floats past its end, as the fold's):
// the 64-point transform and the unfold or fold in one pass. twiddles as theirs.
void firRealForward64Avx512(const float* x, const float* twiddles, float* spectrum);
void firRealInverse64Avx512(const float* spectrum, const float* twiddles, float* x);
void firSpectrumAvx512(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins,
                       bool accumulate);
void firUnfoldAvx512(const float* z, const float* twiddles, float* spectrum, unsigned half);
void firFoldAvx512(const float* spectrum, const float* twiddles, float* z, unsigned half);
#endif
