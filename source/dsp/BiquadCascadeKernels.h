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

// One or two sections, four samples per step from each section's state-space
// form: the recursion waits once per four samples instead of once per sample.
// Equal to the sections run one by one within double rounding, so the float
// outputs agree but for a rare last-bit difference. Needs AVX2 and FMA.
struct BiquadBlockSection
{
    double b0, b1, b2, a1, a2;
    double z1, z2;
};

void biquadBlockCascadeAvx2(BiquadBlockSection* sections, unsigned count, const float* in, float* out,
                            unsigned numSamples) noexcept;
