#pragma once

// Cascade kernels built for wider instruction sets than the baseline and
// picked at run time.

// Four sections in lanes, in cascade order; the states are written back.
struct BiquadCascadeLanes
{
    static constexpr unsigned width = 4;
    double b0[width], b1[width], b2[width], a1[width], a2[width];
    double z1[width], z2[width];
};

void biquadCascade4Avx2(BiquadCascadeLanes& sections, const float* in, float* out, unsigned numSamples) noexcept;
