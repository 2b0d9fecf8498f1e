/*
 * Builds, from one Block's settings, the single DSP processor that matches its kind, then runs
 * sample blocks through it during an offline analysis. prepare must run first: it picks the
 * processor by kind, configures it at the analysis rate and sets configured only on success. The
 * in-place process then hands each block to whichever processor pointer prepare filled, and the
 * two-input process serves math Blocks through the arithmetic processor. A bypassed non-math Block
 * gets no processor, so its buffer passes through unchanged.
 */
#include "analyzer/OfflineProcessor.h"

#include "dsp/ArithmeticProcessor.h"
#include "dsp/CrossoverFilterBank.h"
#include "dsp/FirFilter.h"
#include "dsp/Gain.h"
#include "dsp/IirSections.h"
#include "dsp/ParametricEQ.h"
#include "dsp/PeakingFilter.h"
#include "dsp/SampleDelay.h"
#include "dsp/ShelvingFilterProcessor.h"

#include <algorithm>
#include <cmath>

namespace speaker
{
namespace
{
// User-facing messages for a processor whose setParams refuses the stored values.
constexpr const char* kRejected = "A DSP Block rejected its parameters during analysis.";
constexpr const char* kArithmeticRejected = "An arithmetic Block rejected its parameters during analysis.";

// Writes the message and returns false, so each failing branch of prepare ends in a single return
// statement.
bool reject(std::string& error, const char* message)
{
    error = message;
    return false;
}

// Creates a fresh bank at the rate and configures it from the order, the shape and the first
// band's frequency and Q. Only the linkwitzRiley shape value selects Linkwitz-Riley; any other
// shape passes false. On failure the bank stays allocated but unconfigured.
template <typename Bank>
bool prepareBank(std::unique_ptr<Bank>& bank, double rate, int order, int shape, const EqBandSettings& band)
{
    bank = std::make_unique<Bank>(rate);
    const bool linkwitzRiley = shape == static_cast<int>(FilterShape::linkwitzRiley);
    if (! bank->setParams(crossoverType(order, linkwitzRiley), order, band.frequencyHz, band.q))
        return false;
    // Unbypassed and reset, so the analysis starts from zero filter state.
    bank->setBypassed(false);
    bank->reset();
    return true;
}
} // namespace

OfflineProcessor::OfflineProcessor(const InsertedModuleSettings& settings, double sampleRate)
    : moduleSettings(settings), rate(sampleRate)
{
}

OfflineProcessor::~OfflineProcessor() = default;
OfflineProcessor::OfflineProcessor(OfflineProcessor&&) noexcept = default;
OfflineProcessor& OfflineProcessor::operator=(OfflineProcessor&&) noexcept = default;

bool OfflineProcessor::prepare(std::string& error)
{
    const auto& s = moduleSettings;
    // Single-filter kinds (peaking, shelving, low-pass, high-pass) read their frequency, gain and
    // Q from the first EQ band only.
    const auto& band = s.eq[0];
    const auto kind = static_cast<ProcessingModuleKind>(s.kind);

    // Rejects the empty kind and any stored value below zero or beyond empty.
    if (kind == ProcessingModuleKind::empty || s.kind < 0 || s.kind > static_cast<int>(ProcessingModuleKind::empty))
        return reject(error, "The selected path contains an unconfigured DSP Block.");

    // Math Blocks are handled before the bypass check, so a bypassed math Block still gets its
    // processor and receives the bypass flag through setParams.
    if (isMathModuleKind(moduleSettings.kind))
    {
        arithmetic = std::make_unique<ArithmeticProcessor>();
        // The second argument comes from 5 ms of samples: at 48 kHz, 0.005 × 48000 = 240, giving
        // 1/240. The max keeps the value at or below 1 when 5 ms is less than one sample.
        arithmetic->prepare(rate, 1.0 / std::max(0.005 * rate, 1.0));
        // The operation is the kind's offset from add, so the math kinds must stay in the same
        // order as ArithmeticProcessor::Operation.
        const auto op = static_cast<ArithmeticProcessor::Operation>(s.kind - static_cast<int>(ProcessingModuleKind::add));
        if (! arithmetic->setParams(op, s.bypassed, s.divideFloorDb, s.divideLimitDb))
            return reject(error, kArithmeticRejected);
        configured = true;
        return true;
    }

    // Counts as configured with no processor, so the in-place process leaves the buffer as it is.
    if (s.bypassed)
    {
        configured = true;
        return true;
    }

    switch (kind)
    {
        case ProcessingModuleKind::gain:
            gain = std::make_unique<Gain>();
            if (! gain->setParams(rate, s.gainDb, false, s.polarityInverted))
                return reject(error, kRejected);
            gain->snapToTarget();
            break;

        case ProcessingModuleKind::iirFilter:
            equaliser = std::make_unique<ParametricEQ16Band>(rate);
            // All numBands bands receive parameters, but only bands below eqBandCount that are
            // also enabled are switched on. The type is clamped to 0..5 so that an out-of-range
            // stored value still maps to a filter type.
            for (unsigned k = 0; k < ParametricEQ16Band::numBands; ++k)
            {
                const auto& b = s.eq[k];
                equaliser->setBandParams(k, static_cast<ParametricEQ::FilterType>(std::clamp(b.type, 0, 5)), b.frequencyHz,
                                         b.q, b.gainDb);
                equaliser->setBandEnabled(k, static_cast<int>(k) < s.eqBandCount && b.enabled);
            }
            equaliser->reset();
            break;

        case ProcessingModuleKind::delay:
        {
            // The delay line holds 50 ms: at 48 kHz, ceil(2400) = 2400 samples. A 1000 µs delay
            // rounds to 48 samples; a non-finite value becomes 0 and anything longer than the line
            // is clamped to 2400.
            const auto maxDelay = static_cast<unsigned>(std::ceil(rate * 0.05));
            delay = std::make_unique<SampleDelay>();
            delay->prepare(maxDelay, rate);
            const double wanted = std::isfinite(s.delayUs) ? std::round(rate * s.delayUs / 1000000.0) : 0.0;
            const auto samples = static_cast<unsigned>(std::clamp(wanted, 0.0, static_cast<double>(maxDelay)));
            if (! delay->setParams(samples, false))
                return reject(error, kRejected);
            break;
        }

        case ProcessingModuleKind::firFilter:
        {
            // The coefficients must have been made for the analysis rate rounded to whole hertz.
            // For example, 44100.0 must match 44100; a mismatch is reported and the coefficients
            // are not resampled.
            const auto analysisRate = static_cast<int>(std::lround(rate));
            if (s.fir.sampleRateHz != analysisRate)
            {
                error = "FIR sample rate " + std::to_string(s.fir.sampleRateHz)
                    + " Hz does not match the Analyzer sample rate " + std::to_string(analysisRate) + " Hz.";
                return false;
            }
            fir = std::make_unique<FirFilter>();
            fir->setCoefficients(s.fir.coefficients);
            fir->setCrossfadeLength(IirDesign::crossfadeSamples(rate));
            fir->setBypassed(false);
            fir->reset();
            break;
        }

        case ProcessingModuleKind::peakingFilter:
            peaking = std::make_unique<PeakingFilter>();
            if (! peaking->setParams(rate, band.frequencyHz, band.gainDb, band.q))
                return reject(error, kRejected);
            peaking->reset();
            break;

        case ProcessingModuleKind::highShelvingFilter:
        case ProcessingModuleKind::lowShelvingFilter:
        {
            shelving = std::make_unique<ShelvingFilterProcessor>();
            // Both shelving kinds share one processor class; only the type differs.
            const auto type = kind == ProcessingModuleKind::highShelvingFilter ? ShelvingFilterProcessor::Type::High
                                                                                : ShelvingFilterProcessor::Type::Low;
            if (! shelving->setParams(rate, type, s.shelfOrder, band.frequencyHz, band.gainDb, band.q))
                return reject(error, kRejected);
            shelving->reset();
            break;
        }

        case ProcessingModuleKind::lowPassFilter:
            if (! prepareBank(lowPass, rate, s.lowPassOrder, s.lowPassShape, band))
                return reject(error, kRejected);
            break;

        case ProcessingModuleKind::highPassFilter:
            if (! prepareBank(highPass, rate, s.highPassOrder, s.highPassShape, band))
                return reject(error, kRejected);
            break;

        // Any kind not listed above is refused.
        default:
            return reject(error, "The selected path could not be prepared.");
    }
    // Reached only when every step of the chosen case succeeded; each failure returned earlier.
    configured = true;
    return true;
}

// Uses the first non-null processor in this fixed order. With none (a bypassed Block, a math Block
// or a failed prepare), the buffer is left untouched.
void OfflineProcessor::process(float* buffer, unsigned n) noexcept
{
    if (gain)
        gain->processBlock(buffer, buffer, n);
    else if (equaliser)
        equaliser->processBlock(buffer, buffer, n);
    else if (delay)
        delay->processBlock(buffer, buffer, n);
    else if (fir)
        fir->processBlock(buffer, buffer, n);
    else if (peaking)
        peaking->processBlock(buffer, buffer, n);
    else if (shelving)
        shelving->processBlock(buffer, buffer, n);
    else if (lowPass)
        lowPass->processBlock(buffer, buffer, n);
    else if (highPass)
        highPass->processBlock(buffer, buffer, n);
}

void OfflineProcessor::process(const float* a, const float* b, float* out, unsigned n) noexcept
{
    // Only math Blocks own an arithmetic processor; for any other Block, out is not written.
    if (arithmetic)
        arithmetic->processBlock(a, b, out, n);
}
} // namespace speaker
