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

// One or two groups of four lanes, the second after the first.
void biquadCascadeAvx2(BiquadCascadeLanes* groups, unsigned numGroups, const float* in, float* out,
                       unsigned numSamples) noexcept;
