/*
 * Designs biquad coefficients from a frequency, Q and gain, and runs sections singly, with
 * crossfades, or as cascades. Each design checks its arguments, clamps them, builds terms through
 * secondOrderTerms where it needs them, and writes its result through commit only when all five
 * coefficients are finite. The filter sections check the rate once at construction; an unusable
 * one holds silent coefficients and outputs zeros. CrossfadingBiquad either sets coefficients
 * directly, starts a fade into its second section, or queues one set to follow the running fade.
 * processBiquadCascade picks among an AVX2 block-step path, an AVX2 vector-group path and a scalar
 * grouped loop, by processor flags read at static initialisation, section count and block length.
 */
#include "dsp/IirSections.h"
#include "dsp/CpuFeatures.h"

#include "dsp/BiquadCascadeKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

bool BiquadCoefficients::isFinite() const noexcept
{
    return std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(a1) && std::isfinite(a2);
}

bool IirDesign::isUsableRate(double sampleRate) noexcept
{
    // A NaN or infinite rate fails the first test, and a zero or negative one the second. A usable
    // rate is at least 10 / 0.499, about 20.04 Hz.
    return std::isfinite(sampleRate) && maximumFrequencyRatio * sampleRate >= minimumFrequencyHz;
}

double IirDesign::clampFrequency(double frequencyHz, double sampleRate) noexcept
{
    // std::clamp needs the low bound at or below the high one, which a usable rate guarantees. At
    // 48000 Hz the top is 23952 Hz, so 30000 becomes 23952 and 5 becomes 10. A NaN frequency would
    // pass through unchanged, so callers check finiteness first.
    return std::clamp(frequencyHz, minimumFrequencyHz, maximumFrequencyRatio * sampleRate);
}

double IirDesign::clampQ(double q) noexcept
{
    return std::clamp(q, minimumQ, maximumQ);
}

double IirDesign::clampGainDb(double gainDb) noexcept
{
    return std::clamp(gainDb, minimumGainDb, maximumGainDb);
}

std::uint32_t IirDesign::crossfadeSamples(double sampleRate) noexcept
{
    // At 48000 Hz this gives 240 samples. The negated test also catches NaN, zero and negative
    // rates, which give 1.
    const double samples = std::round(0.005 * sampleRate);
    if (! (samples >= 1.0))
        return 1;
    // Saturates before the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (samples >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(samples);
}

namespace
{
bool commit(const BiquadCoefficients& c, BiquadCoefficients& out) noexcept
{
    // Only a fully finite set is written, so a failed design leaves `out` exactly as it was.
    if (! c.isFinite())
        return false;
    out = c;
    return true;
}

bool argumentsUsable(double sampleRate, double frequencyHz) noexcept
{
    return IirDesign::isUsableRate(sampleRate) && std::isfinite(frequencyHz);
}

// Terms shared by the second-order designs. cos w0 is carried as 1 - 2 sin^2(w0 / 2)
// so that the near-cancellations of low frequencies (1 - cos w0, and the
// denominators' sums near z = 1) lose as little as possible.
struct SecondOrderTerms
{
    double halfSin2; // sin^2(w0 / 2) = (1 - cos w0) / 2
    double cosW0;
    double alpha;
};

SecondOrderTerms secondOrderTerms(double sampleRate, double frequencyHz, double q) noexcept
{
    // Worked at 1000 Hz and 48000 Hz: w0 is about 0.1309, halfSin2 about 0.004278, cosW0 about
    // 0.99144, and with Q 1, alpha is about 0.0653.
    const double f = IirDesign::clampFrequency(frequencyHz, sampleRate);
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    const double sinHalf = std::sin(0.5 * w0);
    const double halfSin2 = sinHalf * sinHalf;
    return { halfSin2, 1.0 - 2.0 * halfSin2, std::sin(w0) / (2.0 * IirDesign::clampQ(q)) };
}

bool shelf(bool high, double sampleRate, double frequencyHz, double gainDb, double q, BiquadCoefficients& out) noexcept
{
    // q is checked here because clampQ would pass a NaN through unchanged.
    if (! argumentsUsable(sampleRate, frequencyHz) || ! std::isfinite(gainDb) || ! std::isfinite(q))
        return false;
    const double gain = IirDesign::clampGainDb(gainDb);
    // Returns the exact identity set rather than one whose poles and zeros cancel only up to
    // rounding, as A = 1 would give below.
    if (gain == 0.0)
        return commit(BiquadCoefficients::identity(), out);

    const auto [s2, cosW0, alpha] = secondOrderTerms(sampleRate, frequencyHz, q);
    (void) cosW0;
    // A is the square root of the shelf's linear gain: +6 dB gives A of about 1.413.
    const double a = std::pow(10.0, gain / 40.0);
    const double beta = 2.0 * std::sqrt(a) * alpha;
    // The cookbook terms with cos w0 = 1 - 2 s2 worked through:
    // (A+1) +- (A-1) cos w0 = 2A - (+-)2(A-1) s2 ... and so on.
    const double sum = 2.0 * a - 2.0 * (a - 1.0) * s2;         // (A+1) + (A-1) cos w0
    const double diff = 2.0 + 2.0 * (a - 1.0) * s2;            // (A+1) - (A-1) cos w0
    const double crossPlus = 2.0 * a - 2.0 * (a + 1.0) * s2;    // (A-1) + (A+1) cos w0
    const double crossMinus = -2.0 + 2.0 * (a + 1.0) * s2;      // (A-1) - (A+1) cos w0

    BiquadCoefficients c;
    if (high)
    {
        // Every coefficient is divided by a0, so the denominator's leading term is 1 as in H(z).
        const double a0 = diff + beta;
        c.b0 = a * (sum + beta) / a0;
        c.b1 = -2.0 * a * crossPlus / a0;
        c.b2 = a * (sum - beta) / a0;
        c.a1 = 2.0 * crossMinus / a0;
        c.a2 = (diff - beta) / a0;
    }
    else
    {
        const double a0 = sum + beta;
        c.b0 = a * (diff + beta) / a0;
        c.b1 = 2.0 * a * crossMinus / a0;
        c.b2 = a * (diff - beta) / a0;
        c.a1 = -2.0 * crossPlus / a0;
        c.a2 = (sum - beta) / a0;
    }
    return commit(c, out);
}
} // namespace

bool IirDesign::lowPass1st(double sampleRate, double frequencyHz, BiquadCoefficients& out) noexcept
{
    if (! argumentsUsable(sampleRate, frequencyHz))
        return false;
    // Prewarped bilinear term. The clamp keeps pi f / rate below pi/2, so tan stays finite. At
    // 1000 Hz and 48000 Hz, k is about 0.06554, b0 = b1 about 0.0615 and a1 about -0.877.
    const double k = std::tan(std::numbers::pi * clampFrequency(frequencyHz, sampleRate) / sampleRate);
    BiquadCoefficients c;
    // DC gain (b0 + b1) / (1 + a1) works out to exactly 1 for any k.
    c.b0 = c.b1 = k / (1.0 + k);
    c.b2 = 0.0;
    c.a1 = (k - 1.0) / (k + 1.0);
    c.a2 = 0.0;
    return commit(c, out);
}

bool IirDesign::highPass1st(double sampleRate, double frequencyHz, BiquadCoefficients& out) noexcept
{
    if (! argumentsUsable(sampleRate, frequencyHz))
        return false;
    const double k = std::tan(std::numbers::pi * clampFrequency(frequencyHz, sampleRate) / sampleRate);
    BiquadCoefficients c;
    // b0 + b1 = 0 gives zero gain at DC; at Nyquist, (b0 - b1) / (1 - a1) works out to 1.
    c.b0 = 1.0 / (1.0 + k);
    c.b1 = -c.b0;
    c.b2 = 0.0;
    c.a1 = (k - 1.0) / (k + 1.0);
    c.a2 = 0.0;
    return commit(c, out);
}

bool IirDesign::lowPass2nd(double sampleRate, double frequencyHz, double q, BiquadCoefficients& out) noexcept
{
    if (! argumentsUsable(sampleRate, frequencyHz) || ! std::isfinite(q))
        return false;
    const auto [s2, cosW0, alpha] = secondOrderTerms(sampleRate, frequencyHz, q);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    // s2 stands in for (1 - cos w0) / 2 without the subtraction. At 10 Hz and 48000 Hz it is about
    // 4.3e-7, which 1 - cos w0 would compute with few correct bits.
    c.b0 = c.b2 = s2 / a0; // (1 - cos w0) / 2 / a0
    c.b1 = 2.0 * s2 / a0;
    c.a1 = -2.0 * cosW0 / a0;
    c.a2 = (1.0 - alpha) / a0;
    return commit(c, out);
}

bool IirDesign::highPass2nd(double sampleRate, double frequencyHz, double q, BiquadCoefficients& out) noexcept
{
    if (! argumentsUsable(sampleRate, frequencyHz) || ! std::isfinite(q))
        return false;
    const auto [s2, cosW0, alpha] = secondOrderTerms(sampleRate, frequencyHz, q);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    // 1 - s2 equals (1 + cos w0) / 2.
    c.b0 = c.b2 = (1.0 - s2) / a0; // (1 + cos w0) / 2 / a0
    c.b1 = -2.0 * (1.0 - s2) / a0;
    c.a1 = -2.0 * cosW0 / a0;
    c.a2 = (1.0 - alpha) / a0;
    return commit(c, out);
}

bool IirDesign::peaking(double sampleRate, double frequencyHz, double gainDb, double q, BiquadCoefficients& out) noexcept
{
    if (! argumentsUsable(sampleRate, frequencyHz) || ! std::isfinite(gainDb) || ! std::isfinite(q))
        return false;
    const double gain = clampGainDb(gainDb);
    if (gain == 0.0)
        return commit(BiquadCoefficients::identity(), out);

    const auto [s2, cosW0, alpha] = secondOrderTerms(sampleRate, frequencyHz, q);
    (void) s2;
    const double a = std::pow(10.0, gain / 40.0);
    const double a0 = 1.0 + alpha / a;
    BiquadCoefficients c;
    c.b0 = (1.0 + alpha * a) / a0;
    // Numerator and denominator share the same z^-1 term, so b1 and a1 are set together.
    c.b1 = c.a1 = -2.0 * cosW0 / a0;
    c.b2 = (1.0 - alpha * a) / a0;
    c.a2 = (1.0 - alpha / a) / a0;
    return commit(c, out);
}

bool IirDesign::lowShelf(double sampleRate, double frequencyHz, double gainDb, double q, BiquadCoefficients& out) noexcept
{
    return shelf(false, sampleRate, frequencyHz, gainDb, q, out);
}

bool IirDesign::highShelf(double sampleRate, double frequencyHz, double gainDb, double q, BiquadCoefficients& out) noexcept
{
    return shelf(true, sampleRate, frequencyHz, gainDb, q, out);
}

double IirDesign::butterworthQ(int order, int index) noexcept
{
    // Q_k = 1 / (2 sin((2k - 1) pi / (2n))) falls with k, so ascending Q runs k = n/2 ... 1.
    const int k = order / 2 - index;
    return 1.0 / (2.0 * std::sin((2.0 * k - 1.0) * std::numbers::pi / (2.0 * order)));
}

IirFilterSection::IirFilterSection(double rate) noexcept
    : sampleRate(rate), unusable(! IirDesign::isUsableRate(rate))
{
    // Silent coefficients make the section output zeros even when its BiquadSection is run
    // directly.
    if (unusable)
        biquad.setCoefficients(BiquadCoefficients::silence());
}

void IirFilterSection::processBlock(const float* in, float* out, unsigned numSamples) noexcept
{
    if (unusable)
    {
        // The input is not read at all.
        std::fill(out, out + numSamples, 0.0f);
        return;
    }
    biquad.processBlock(in, out, numSamples);
}

LowPassFilter1st::LowPassFilter1st(double rate) noexcept : IirFilterSection(rate)
{
    // Set before setParams so that an unusable section, whose setParams fails, still reports 0.5 x
    // rate. A usable one stores 0.499 x rate instead.
    frequencyHz = 0.5 * rate;
    setParams(0.5 * rate);
}

bool LowPassFilter1st::setParams(double frequency) noexcept
{
    BiquadCoefficients c;
    // An unusable section or a failed design leaves both the coefficients and the stored frequency
    // unchanged.
    if (unusable || ! IirDesign::lowPass1st(sampleRate, frequency, c))
        return false;
    biquad.setCoefficients(c);
    // The stored value is the clamped one: 30000 Hz at 48000 Hz is kept as 23952.
    frequencyHz = IirDesign::clampFrequency(frequency, sampleRate);
    return true;
}

HighPassFilter1st::HighPassFilter1st(double rate) noexcept : IirFilterSection(rate)
{
    frequencyHz = 0.5 * rate;
    setParams(0.5 * rate);
}

bool HighPassFilter1st::setParams(double frequency) noexcept
{
    BiquadCoefficients c;
    if (unusable || ! IirDesign::highPass1st(sampleRate, frequency, c))
        return false;
    biquad.setCoefficients(c);
    frequencyHz = IirDesign::clampFrequency(frequency, sampleRate);
    return true;
}

LowPassFilter2nd::LowPassFilter2nd(double rate) noexcept : IirFilterSection(rate)
{
    // If the rate is unusable, 1000 stays stored unclamped, since setParams fails.
    frequencyHz = 1000.0;
    setParams(1000.0, 1.0);
}

bool LowPassFilter2nd::setParams(double frequency, double q) noexcept
{
    BiquadCoefficients c;
    if (unusable || ! IirDesign::lowPass2nd(sampleRate, frequency, q, c))
        return false;
    biquad.setCoefficients(c);
    frequencyHz = IirDesign::clampFrequency(frequency, sampleRate);
    // Q is stored clamped too, so 50 reads back as 20.
    qValue = IirDesign::clampQ(q);
    return true;
}

HighPassFilter2nd::HighPassFilter2nd(double rate) noexcept : IirFilterSection(rate)
{
    frequencyHz = 1000.0;
    setParams(1000.0, 1.0);
}

bool HighPassFilter2nd::setParams(double frequency, double q) noexcept
{
    BiquadCoefficients c;
    if (unusable || ! IirDesign::highPass2nd(sampleRate, frequency, q, c))
        return false;
    biquad.setCoefficients(c);
    frequencyHz = IirDesign::clampFrequency(frequency, sampleRate);
    qValue = IirDesign::clampQ(q);
    return true;
}

void CrossfadingBiquad::applyCoefficients(const BiquadCoefficients& c, std::uint32_t crossfadeLength) noexcept
{
    // A zero length becomes one sample, so processCrossfadeSample never divides by a zero total.
    const std::uint32_t length = std::max<std::uint32_t>(crossfadeLength, 1);
    // On the first call the set is written directly, the states are kept, and there is no fade.
    if (! configured)
    {
        current.setCoefficients(c);
        configured = true;
        return;
    }
    if (fadeRemaining == 0)
    {
        // When idle, an equal set does nothing and a different one starts a fade.
        if (c != current.coefficients())
            startCrossfade(c, length);
        return;
    }
    // During a fade, a request equal to the target drops any queued set. Any other request
    // replaces the queued set, so only the latest waits.
    if (c == fadeTarget)
    {
        queued = false;
        return;
    }
    queuedCoefficients = c;
    queuedLength = length;
    queued = true;
}

void CrossfadingBiquad::startCrossfade(const BiquadCoefficients& c, std::uint32_t length) noexcept
{
    next.setCoefficients(c);
    // The new section continues from the running section's history instead of from zero.
    next.copyStateFrom(current);
    fadeTarget = c;
    fadeTotal = fadeRemaining = length;
}

float CrossfadingBiquad::processCrossfadeSample(float x) noexcept
{
    const double from = current.processSample(x);
    const double to = next.processSample(x);
    // With a total of 4, position goes 0.25, 0.5, 0.75, 1.0, so the fade's last sample is entirely
    // the new section's output.
    const double position = static_cast<double>(fadeTotal - fadeRemaining + 1) / static_cast<double>(fadeTotal);
    const float y = static_cast<float>(from + (to - from) * position);
    if (--fadeRemaining == 0)
    {
        // Copies the coefficients and states, so the steady path carries on from where the fade
        // ended.
        current = next;
        if (queued)
        {
            queued = false;
            // The queued set starts its own fade, with its own length, only if it still differs
            // from the set just reached.
            if (queuedCoefficients != current.coefficients())
                startCrossfade(queuedCoefficients, queuedLength);
        }
    }
    return y;
}

const BiquadCoefficients& CrossfadingBiquad::newestCoefficients() const noexcept
{
    if (queued)
        return queuedCoefficients;
    if (fadeRemaining != 0)
        return fadeTarget;
    return current.coefficients();
}

void CrossfadingBiquad::reset() noexcept
{
    // A copy is taken because the returned reference points into members that the following lines
    // overwrite.
    const BiquadCoefficients newest = newestCoefficients();
    current.setCoefficients(newest);
    current.reset();
    next.setCoefficients(newest);
    next.reset();
    fadeTarget = newest;
    // Ends any fade and drops the queue; `configured` keeps its value.
    fadeTotal = fadeRemaining = 0;
    queued = false;
}

namespace
{
// K sections sample by sample. The states stay in registers; the
// coefficients are read from a packed local table as memory operands, which
// keeps the registers for the states.
template <unsigned K>
__attribute__((optimize("no-tree-slp-vectorize"))) void runCascadeGroup(BiquadSection* const* sections,
                                                                        const float* in, float* out,
                                                                        unsigned numSamples) noexcept
{
    // Coefficients and states are loaded once per block and the states written back at the end, so
    // consecutive blocks continue seamlessly.
    double c[K][5];
    double z1[K], z2[K];
    for (unsigned k = 0; k < K; ++k)
    {
        const BiquadCoefficients& s = sections[k]->coefficients();
        c[k][0] = s.b0;
        c[k][1] = s.b1;
        c[k][2] = s.b2;
        c[k][3] = s.a1;
        c[k][4] = s.a2;
        z1[k] = sections[k]->state1();
        z2[k] = sections[k]->state2();
    }
    for (unsigned i = 0; i < numSamples; ++i)
    {
        float v = in[i];
#pragma GCC unroll 8
        for (unsigned k = 0; k < K; ++k)
        {
            // The same transposed direct form II step as BiquadSection::processSample. Rounding v
            // to float between sections matches section-by-section output.
            const double x = v;
            const double y = c[k][0] * x + z1[k];
            z1[k] = (c[k][1] * x + z2[k]) - c[k][3] * y;
            z2[k] = c[k][2] * x - c[k][4] * y;
            v = static_cast<float>(y);
        }
        out[i] = v;
    }
    for (unsigned k = 0; k < K; ++k)
        sections[k]->setState(z1[k], z2[k]);
}

constexpr unsigned maximumGroup = 8;

// Static initialisation may run before the compiler's own processor detection.
const bool vectorCascades = cpuAllowsAvx2();
const bool blockCascades = cpuAllowsAvx2Fma();

// One or two sections: too few to fill the lanes of a vector with a cascade,
// so each section computes four samples per step instead.
void processInBlockSteps(BiquadSection* const* sections, unsigned count, const float* in, float* out,
                         unsigned numSamples) noexcept
{
    // Holds at most two sections; both callers pass a count of one or two.
    BiquadBlockSection lanes[2];
    for (unsigned k = 0; k < count; ++k)
    {
        const BiquadCoefficients& c = sections[k]->coefficients();
        lanes[k] = { c.b0, c.b1, c.b2, c.a1, c.a2, sections[k]->state1(), sections[k]->state2() };
    }
    biquadBlockCascadeAvx2(lanes, count, in, out, numSamples);
    for (unsigned k = 0; k < count; ++k)
        sections[k]->setState(lanes[k].z1, lanes[k].z2);
}

// Eight sections per pass (four when no more than four are left); a short
// last pass is filled up with identity sections, which pass float samples
// through exactly.
void processInVectorGroups(BiquadSection* const* sections, unsigned count, const float* in, float* out,
                           unsigned numSamples) noexcept
{
    constexpr unsigned width = BiquadCascadeLanes::width;
    for (unsigned first = 0; first < count;)
    {
        // One or two left: four samples per step beats a vector of mostly identity lanes.
        if (count - first <= 2 && blockCascades && numSamples >= 8)
        {
            processInBlockSteps(sections + first, count - first, in, out, numSamples);
            return;
        }
        // More than one vector width of sections left gives two groups; `used` caps the pass at
        // two widths or what remains.
        const unsigned numGroups = count - first > width ? 2 : 1;
        const unsigned used = std::min(numGroups * width, count - first);
        BiquadCascadeLanes groups[2];
        for (unsigned j = 0; j < numGroups * width; ++j)
        {
            auto& lanes = groups[j / width];
            const unsigned k = j % width;
            const bool real = j < used;
            // Padding lanes get identity coefficients and zero states, and their states are not
            // written back.
            const BiquadCoefficients c = real ? sections[first + j]->coefficients() : BiquadCoefficients::identity();
            lanes.b0[k] = c.b0;
            lanes.b1[k] = c.b1;
            lanes.b2[k] = c.b2;
            lanes.a1[k] = c.a1;
            lanes.a2[k] = c.a2;
            lanes.z1[k] = real ? sections[first + j]->state1() : 0.0;
            lanes.z2[k] = real ? sections[first + j]->state2() : 0.0;
        }
        biquadCascadeAvx2(groups, numGroups, in, out, numSamples);
        for (unsigned j = 0; j < used; ++j)
            sections[first + j]->setState(groups[j / width].z1[j % width], groups[j / width].z2[j % width]);
        first += used;
        in = out;
    }
}
} // namespace

void processBiquadCascade(BiquadSection* const* sections, unsigned count, const float* in, float* out,
                          unsigned numSamples) noexcept
{
    // No sections means a plain copy, skipped when the call is in place.
    if (count == 0)
    {
        if (in != out)
            std::copy(in, in + numSamples, out);
        return;
    }
    // Order of choice: one or two sections with at least 8 samples take the block-step path; three
    // or more take the vector path when AVX2 is allowed; everything else runs the scalar groups.
    if (blockCascades && count <= 2 && numSamples >= 8)
    {
        processInBlockSteps(sections, count, in, out, numSamples);
        return;
    }
    if (vectorCascades && count >= 3)
    {
        processInVectorGroups(sections, count, in, out, numSamples);
        return;
    }
    // Groups of even size: a short tail group would run at its own latency bound.
    const unsigned groups = (count + maximumGroup - 1) / maximumGroup;
    for (unsigned g = 0; g < groups; ++g)
    {
        const unsigned size = count / (groups - g);
        switch (size)
        {
            case 1: runCascadeGroup<1>(sections, in, out, numSamples); break;
            case 2: runCascadeGroup<2>(sections, in, out, numSamples); break;
            case 3: runCascadeGroup<3>(sections, in, out, numSamples); break;
            case 4: runCascadeGroup<4>(sections, in, out, numSamples); break;
            case 5: runCascadeGroup<5>(sections, in, out, numSamples); break;
            case 6: runCascadeGroup<6>(sections, in, out, numSamples); break;
            case 7: runCascadeGroup<7>(sections, in, out, numSamples); break;
            // Only size 8 reaches this case, because the ceiling division keeps every size between
            // 1 and maximumGroup.
            default: runCascadeGroup<maximumGroup>(sections, in, out, numSamples); break;
        }
        sections += size;
        count -= size;
        in = out;
    }
}
