#pragma once

// The vector instruction sets the kernels may use: what the processor has,
// capped by the environment variable CORVANA_SIMD ("avx2" or "sse2"), so that
// the narrower kernels can be run end to end on a wider machine.
bool cpuAllowsAvx512() noexcept;
bool cpuAllowsAvx2() noexcept;
bool cpuAllowsAvx2Fma() noexcept;
