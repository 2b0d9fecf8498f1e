/*
 * Runs a chain of single filter bands (shelves, peaking, second-order low and high pass, or
 * bypass) in series over a mono float block, and groups them into 8- and 16-band equalisers. Each
 * band keeps its parameters, builds coefficients for its chosen type, and points a sample routine
 * and a block routine at that type's filter. Turning a band on or off starts a linear crossfade
 * between dry and filtered signal; once it ends, the band either goes idle or may hand a biquad
 * section to processBandsInSeries, which runs up to 16 consecutive sections in one
 * processBiquadCascade call.
 */
#include "dsp/ParametricEQ.h"

#include <algorithm>
#include <cmath>

// Display name for a filter type; a value outside the listed cases is named like Bypass.
const char* ParametricEQ::filterTypeName(FilterType type) noexcept
{
    switch (type)
    {
        case Bypass: return "Bypass";
        case LowShelf: return "Low Shelf";
        case HighShelf: return "High Shelf";
        case LowPass2nd: return "Low Pass 2nd";
        case HighPass2nd: return "High Pass 2nd";
        case Peaking: return "Peaking";
    }
    return "Bypass";
}

ParametricEQ::ParametricEQ()
{
    ensureFilterObjects();
}

void ParametricEQ::ensureFilterObjects() noexcept
{
    // The low and high pass objects take their rate at construction, so they are rebuilt when
    // absent or more than 0.5 Hz off; the negated form also rebuilds when the difference is NaN.
    if (! lowPassFilter || ! (std::abs(lowPassFilter->getSampleRate() - sampleRate) <= 0.5))
        lowPassFilter.emplace(sampleRate);
    if (! highPassFilter || ! (std::abs(highPassFilter->getSampleRate() - sampleRate) <= 0.5))
        highPassFilter.emplace(sampleRate);
}

void ParametricEQ::updateCoefficients() noexcept
{
    // Only the filter for the current type gets new coefficients; the others keep what they had
    // until their type is chosen again.
    switch (filterType)
    {
        case LowShelf: lowShelfFilter.setParams(sampleRate, frequency, gainDb, q); break;
        case HighShelf: highShelfFilter.setParams(sampleRate, frequency, gainDb, q); break;
        case LowPass2nd:
            if (lowPassFilter)
                lowPassFilter->setParams(frequency, q);
            break;
        case HighPass2nd:
            if (highPassFilter)
                highPassFilter->setParams(frequency, q);
            break;
        case Peaking: peakingFilter.setParams(sampleRate, frequency, gainDb, q); break;
        case Bypass: break;
    }
}

void ParametricEQ::selectProcessRoutines() noexcept
{
    // Any type not listed, like Bypass, falls through to the pass-through routines below.
    switch (filterType)
    {
        case LowShelf:
            sampleRoutine = &ParametricEQ::processSampleLowShelf;
            blockRoutine = &ParametricEQ::processBlockLowShelf;
            return;
        case HighShelf:
            sampleRoutine = &ParametricEQ::processSampleHighShelf;
            blockRoutine = &ParametricEQ::processBlockHighShelf;
            return;
        case LowPass2nd:
            sampleRoutine = &ParametricEQ::processSampleLowPass;
            blockRoutine = &ParametricEQ::processBlockLowPass;
            return;
        case HighPass2nd:
            sampleRoutine = &ParametricEQ::processSampleHighPass;
            blockRoutine = &ParametricEQ::processBlockHighPass;
            return;
        case Peaking:
            sampleRoutine = &ParametricEQ::processSamplePeaking;
            blockRoutine = &ParametricEQ::processBlockPeaking;
            return;
        case Bypass: break;
    }
    sampleRoutine = &ParametricEQ::processSampleBypass;
    blockRoutine = &ParametricEQ::processBlockBypass;
}

void ParametricEQ::setEnabled(bool enabled) noexcept
{
    // Repeated calls with the same state change nothing and start no new fade.
    if (disabled == ! enabled)
        return;
    // An idle band's filters stopped running while it was off, so their old history is cleared
    // before it fades back in.
    if (enabled && idle)
        clearFilterStates();
    idle = false;
    disabled = ! enabled;
    // Starting from mixCurrent rather than 0 or 1 lets a toggle midway through a fade reverse it
    // without a jump.
    mixStart = mixCurrent;
    mixTarget = enabled ? 1.0 : 0.0;
    crossfadeTotal = crossfadeRemaining = IirDesign::crossfadeSamples(sampleRate);
}

void ParametricEQ::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    unsigned i = 0;
    // The filter runs on every fading sample, even while fading out, so its state stays
    // continuous. With crossfadeTotal 4 from 0 to 1, the mix goes 0.25, 0.5, 0.75 and then exactly
    // 1 on the last step.
    for (; i < numSamples && crossfadeRemaining != 0; ++i)
    {
        const float x = in[i];
        const double y = (this->*sampleRoutine)(x);
        if (--crossfadeRemaining == 0)
            mixCurrent = mixTarget;
        else
            mixCurrent = mixStart + (mixTarget - mixStart) * static_cast<double>(crossfadeTotal - crossfadeRemaining)
                                        / static_cast<double>(crossfadeTotal);
        out[i] = static_cast<float>(x + (y - x) * mixCurrent);
    }
    if (i == numSamples)
        return;
    // A finished fade-out marks the band idle so later blocks skip its filter entirely.
    if (disabled)
    {
        idle = true;
        if (in != out)
            std::copy(in + i, in + numSamples, out + i);
    }
    else
        (this->*blockRoutine)(in + i, out + i, numSamples - i);
}

bool ParametricEQ::joinCascade(BiquadSection** cascade, unsigned& count) noexcept
{
    // Returns false when the band has to run its own processBlock, true when it either added a
    // section or needs no processing at all. The caller checks the cascade's capacity.
    if (crossfadeRemaining != 0)
        return false;
    if (disabled)
    {
        idle = true;
        return true;
    }
    BiquadSection* section = nullptr;
    switch (filterType)
    {
        case LowShelf: section = lowShelfFilter.steadySection(); break;
        case HighShelf: section = highShelfFilter.steadySection(); break;
        case Peaking: section = peakingFilter.steadySection(); break;
        case LowPass2nd:
            if (! lowPassFilter)
                return true;
            section = lowPassFilter->runningSection();
            break;
        case HighPass2nd:
            if (! highPassFilter)
                return true;
            section = highPassFilter->runningSection();
            break;
        case Bypass: return true;
    }
    // No section available: the band is processed on its own.
    if (section == nullptr)
        return false;
    cascade[count++] = section;
    return true;
}

void processBandsInSeries(ParametricEQ* const* bands, unsigned numBands, const float* in, float* out,
                          unsigned numSamples) noexcept
{
    // Pending sections are always flushed before a band that runs alone, so the bands still apply
    // in their given order. After the first write, every stage reads out, which makes in and out
    // aliasing harmless here.
    constexpr unsigned capacity = 16;
    BiquadSection* cascade[capacity];
    unsigned count = 0;
    const float* source = in;
    for (unsigned b = 0; b < numBands; ++b)
    {
        if (count < capacity && bands[b]->joinCascade(cascade, count))
            continue;
        if (count != 0)
        {
            processBiquadCascade(cascade, count, source, out, numSamples);
            source = out;
            count = 0;
            // Retried on the emptied cascade, which matters when the first attempt failed only
            // because the cascade was full.
            if (bands[b]->joinCascade(cascade, count))
                continue;
        }
        bands[b]->processBlock(source, out, numSamples);
        source = out;
    }
    processBiquadCascade(cascade, count, source, out, numSamples);
}

void ParametricEQ::clearFilterStates() noexcept
{
    // Every filter is cleared, not only the active type, so switching type later never picks up
    // stale history.
    lowShelfFilter.reset();
    highShelfFilter.reset();
    peakingFilter.reset();
    if (lowPassFilter)
        lowPassFilter->reset();
    if (highPassFilter)
        highPassFilter->reset();
}

void ParametricEQ::reset() noexcept
{
    clearFilterStates();
    // Any running fade ends at once at its target.
    mixCurrent = mixStart = mixTarget;
    crossfadeTotal = crossfadeRemaining = 0;
}

BiquadCoefficients ParametricEQ::coefficients() const noexcept
{
    switch (filterType)
    {
        case LowShelf: return lowShelfFilter.coefficients();
        case HighShelf: return highShelfFilter.coefficients();
        // A missing filter object reads as the identity, matching the pass-through it processes
        // as.
        case LowPass2nd: return lowPassFilter ? lowPassFilter->coefficients() : BiquadCoefficients::identity();
        case HighPass2nd: return highPassFilter ? highPassFilter->coefficients() : BiquadCoefficients::identity();
        case Peaking: return peakingFilter.coefficients();
        case Bypass: break;
    }
    return BiquadCoefficients::identity();
}

BiquadCoefficients ParametricEQ::newestCoefficients() const noexcept
{
    switch (filterType)
    {
        case LowShelf: return lowShelfFilter.newestCoefficients();
        case HighShelf: return highShelfFilter.newestCoefficients();
        case Peaking: return peakingFilter.newestCoefficients();
        // Types without a newestCoefficients of their own report their current coefficients.
        default: return coefficients();
    }
}

float ParametricEQ::processSampleBypass(float x) noexcept { return x; }
float ParametricEQ::processSampleLowShelf(float x) noexcept { return lowShelfFilter.processSample(x); }
float ParametricEQ::processSampleHighShelf(float x) noexcept { return highShelfFilter.processSample(x); }
float ParametricEQ::processSamplePeaking(float x) noexcept { return peakingFilter.processSample(x); }

float ParametricEQ::processSampleLowPass(float x) noexcept
{
    return lowPassFilter ? lowPassFilter->processSample(x) : x;
}

float ParametricEQ::processSampleHighPass(float x) noexcept
{
    return highPassFilter ? highPassFilter->processSample(x) : x;
}

void ParametricEQ::processBlockBypass(const float* in, float* out, unsigned numSamples) noexcept
{
    if (in != out)
        std::copy(in, in + numSamples, out);
}

void ParametricEQ::processBlockLowShelf(const float* in, float* out, unsigned numSamples) noexcept
{
    lowShelfFilter.processBlock(in, out, numSamples);
}

void ParametricEQ::processBlockHighShelf(const float* in, float* out, unsigned numSamples) noexcept
{
    highShelfFilter.processBlock(in, out, numSamples);
}

void ParametricEQ::processBlockPeaking(const float* in, float* out, unsigned numSamples) noexcept
{
    peakingFilter.processBlock(in, out, numSamples);
}

void ParametricEQ::processBlockLowPass(const float* in, float* out, unsigned numSamples) noexcept
{
    if (lowPassFilter)
        lowPassFilter->processBlock(in, out, numSamples);
    else
        processBlockBypass(in, out, numSamples);
}

void ParametricEQ::processBlockHighPass(const float* in, float* out, unsigned numSamples) noexcept
{
    if (highPassFilter)
        highPassFilter->processBlock(in, out, numSamples);
    else
        processBlockBypass(in, out, numSamples);
}

namespace
{
double groupRate(double rate) noexcept
{
    // Rates below 1, and NaN since the comparison fails, become 1, so the filters never see a zero
    // or negative rate.
    return rate >= 1.0 ? rate : 1.0;
}
} // namespace

ParametricEQ8Band::ParametricEQ8Band()
{
    // Applies the default rate so every band has filter objects and coefficients before first use.
    setSampleRate(sampleRate);
}

void ParametricEQ8Band::setSampleRate(double rate)
{
    sampleRate = groupRate(rate);
    for (auto& b : bands)
    {
        b.setSampleRate(sampleRate);
        b.ensureFilterObjects();
        b.updateCoefficients();
    }
}

void ParametricEQ8Band::setBandParams(unsigned index, ParametricEQ::FilterType type, double frequencyHz, double q,
                                      double gainDb) noexcept
{
    // Out-of-range indices are ignored. Frequency is held at or above 0 and Q at or above 0.000001
    // before the coefficients are built, and the routines are chosen last, once the filter they
    // point at is ready. The band's on/off state and any fade in progress are left as they are.
    if (index >= numBands)
        return;
    auto& b = bands[index];
    b.setType(type);
    b.setSampleRate(groupRate(sampleRate));
    b.setFrequency(std::max(frequencyHz, 0.0));
    b.setQ(std::max(q, 0.000001));
    b.setGainDb(gainDb);
    b.ensureFilterObjects();
    b.updateCoefficients();
    b.selectProcessRoutines();
}

void ParametricEQ8Band::setBandEnabled(unsigned index, bool enabled) noexcept
{
    // lastEnabled skips calls that would change nothing.
    if (index >= numBands || lastEnabled[index] == enabled)
        return;
    lastEnabled[index] = enabled;
    bands[index].setEnabled(enabled);
}

void ParametricEQ8Band::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    // The bands go in in index order, so band 0 filters first.
    ParametricEQ* inSeries[numBands];
    for (unsigned i = 0; i < numBands; ++i)
        inSeries[i] = &bands[i];
    processBandsInSeries(inSeries, numBands, in, out, numSamples);
}

void ParametricEQ8Band::reset() noexcept
{
    for (auto& b : bands)
        b.reset();
}

ParametricEQ16Band::ParametricEQ16Band(double sampleRate)
{
    setSampleRate(sampleRate);
}

void ParametricEQ16Band::setSampleRate(double rate)
{
    halves[0].setSampleRate(rate);
    halves[1].setSampleRate(rate);
}

void ParametricEQ16Band::setBandParams(unsigned index, ParametricEQ::FilterType type, double frequencyHz, double q,
                                       double gainDb) noexcept
{
    // Bands 0 to 7 live in the first half, 8 to 15 in the second: index 11 is band 3 of halves[1].
    if (index < numBands)
        halves[index / 8].setBandParams(index % 8, type, frequencyHz, q, gainDb);
}

void ParametricEQ16Band::setBandEnabled(unsigned index, bool enabled) noexcept
{
    if (index < numBands)
        halves[index / 8].setBandEnabled(index % 8, enabled);
}

bool ParametricEQ16Band::isBandEnabled(unsigned index) const noexcept
{
    return index < numBands && halves[index / 8].isBandEnabled(index % 8);
}

void ParametricEQ16Band::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    // All 16 bands form one series rather than two 8-band calls, so a cascade of sections can span
    // both halves.
    ParametricEQ* inSeries[numBands];
    for (unsigned i = 0; i < numBands; ++i)
        inSeries[i] = &band(i);
    processBandsInSeries(inSeries, numBands, in, out, numSamples);
}

void ParametricEQ16Band::reset() noexcept
{
    halves[0].reset();
    halves[1].reset();
}
