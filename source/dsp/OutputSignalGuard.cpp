#include "dsp/OutputSignalGuard.h"

#include <cmath>

void OutputSignalGuard::prepare(double rate) noexcept
{
    sampleRate = std::isfinite(rate) && rate > 0.0 ? rate : 48000.0;
    alpha = 1.0 - std::exp(-1.0 / (0.1 * sampleRate)); // 100 ms one-pole low-pass
    limit = static_cast<std::int64_t>(std::floor(0.25 * sampleRate));
    // The smoother four samples at a time: each estimate of a group from the
    // one before the group, so the recursion waits once per group, not per sample.
    const double keep = 1.0 - alpha;
    double power = 1.0;
    for (int k = 0; k < group; ++k)
    {
        inputWeight[k] = alpha * power;
        power *= keep;
        estimateWeight[k] = power;
    }
    reset();
}

void OutputSignalGuard::reset() noexcept
{
    estimate = 0.0;
    runLength = 0;
}

int OutputSignalGuard::process(const float* samples, int count) noexcept
{
    if (samples == nullptr)
        return signalSound;
    constexpr double level = 0.2;
    const double* w = inputWeight;
    const double* d = estimateWeight;
    int i = 0;
    for (; i + group <= count; i += group)
    {
        const double x0 = samples[i], x1 = samples[i + 1], x2 = samples[i + 2], x3 = samples[i + 3];
        // Floats cannot overflow this sum, so it is finite exactly when all four are. A
        // non-finite sample: the exact loop below finds it, after any DC trip before it.
        if (! std::isfinite(x0 + x1 + x2 + x3))
            break;
        const double e0 = d[0] * estimate + w[0] * x0;
        const double e1 = d[1] * estimate + (w[0] * x1 + w[1] * x0);
        const double e2 = d[2] * estimate + (w[0] * x2 + w[1] * x1 + w[2] * x0);
        const double e3 = d[3] * estimate + (w[0] * x3 + w[1] * x2 + w[2] * x1 + w[3] * x0);
        estimate = e3;
        const unsigned high = (std::abs(e0) >= level ? 1u : 0u) | (std::abs(e1) >= level ? 2u : 0u)
                            | (std::abs(e2) >= level ? 4u : 0u) | (std::abs(e3) >= level ? 8u : 0u);
        if (high == 0)
        {
            runLength = 0;
            continue;
        }
        for (unsigned bit = 1; bit < 16; bit <<= 1)
        {
            if ((high & bit) == 0)
                runLength = 0;
            else if (++runLength >= limit)
                return sustainedDc;
        }
    }
    for (; i < count; ++i)
    {
        const float x = samples[i];
        if (! std::isfinite(x))
            return nonFinite;
        estimate += alpha * (static_cast<double>(x) - estimate);
        if (std::abs(estimate) >= level)
        {
            if (++runLength >= limit)
                return sustainedDc;
        }
        else
        {
            runLength = 0;
        }
    }
    return signalSound;
}
