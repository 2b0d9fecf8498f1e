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
// aligned): acc += sum over p of a[p] * b[p], bin by bin.
using FirSpectrumFunction = void (*)(const float* const* a, const float* const* b, unsigned pairs, float* acc,
                                     unsigned bins);

// Interleaved complex bins (FFTW's layout) to and from split runs; `bins` a
// multiple of 32, all arrays 64-byte aligned.
using FirSplitFunction = void (*)(const float* packed, float* re, float* im, unsigned bins);
using FirPackFunction = void (*)(const float* re, const float* im, float* packed, unsigned bins);

void firSpectrumScalar(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins);
void firSplitScalar(const float* packed, float* re, float* im, unsigned bins);
void firPackScalar(const float* re, const float* im, float* packed, unsigned bins);
#if CORVANA_FIR_X86
void firSpectrumAvx2(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins);
void firSplitAvx2(const float* packed, float* re, float* im, unsigned bins);
void firPackAvx2(const float* re, const float* im, float* packed, unsigned bins);
void firSpectrumAvx512(const float* const* a, const float* const* b, unsigned pairs, float* acc, unsigned bins);
void firSplitAvx512(const float* packed, float* re, float* im, unsigned bins);
void firPackAvx512(const float* re, const float* im, float* packed, unsigned bins);
#endif
