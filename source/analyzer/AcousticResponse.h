#pragma once

// What a loudspeaker will do: an analysed electrical response joined with a
// measured driver response, the complex sum of several ways, group delay and
// fractional-octave smoothing. Shared by the page's native function and the
// command line, so both give the same numbers.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace speaker
{
// A response on ascending positive frequencies. Phase may be wrapped or not.
struct FrequencyResponse
{
    std::vector<double> frequenciesHz;
    std::vector<double> magnitudeDb;
    std::vector<double> phaseDegrees;
    // The path's bulk delay (its impulse peak), taken out of the phase before
    // unwrapping and put back after, so long FIR filters still unwrap.
    double latencySeconds = 0.0;
};

// A measured driver as the user set it up.
struct DriverResponse
{
    std::vector<double> frequenciesHz; // ascending, positive
    std::vector<double> magnitudeDb;
    std::vector<double> phaseDegrees; // empty: the file has no phase column
    double delayUs = 0.0;
    bool inverted = false;
    bool minimumPhase = false; // derive the phase from the magnitude

    bool usesMinimumPhase() const { return minimumPhase || phaseDegrees.empty(); }
};

inline constexpr double kDriverDelayLimitUs = 5000.0;

// Phase wrapped to (-180, 180].
double wrapPhaseDegrees(double degrees);
// Steps larger than 180 degrees between neighbours are taken as wraps; a known
// bulk delay is taken out first and put back after.
std::vector<double> unwrapPhaseDegrees(const std::vector<double>& degrees);
std::vector<double> unwrapPhaseDegrees(const std::vector<double>& frequenciesHz, const std::vector<double>& degrees,
                                       double delaySeconds);

// The values at `frequencyHz` of a curve given on ascending `curveHz`: linear
// in log frequency; nullopt outside the curve's range (never extrapolated).
// `values` should be unwrapped when they are phases.
std::optional<double> interpolateLogFrequency(const std::vector<double>& curveHz, const std::vector<double>& values,
                                              double frequencyHz);

// The minimum phase (degrees, continuous) belonging to a magnitude curve, at
// `atHz`, through the real cepstrum on a dense uniform grid. Beyond the
// curve's range the magnitude continues along its end slopes.
std::vector<double> minimumPhaseDegrees(const std::vector<double>& curveHz, const std::vector<double>& magnitudeDb,
                                        const std::vector<double>& atHz);
// How many minimum phases were derived so far; the same curve asked again is
// answered from a cache (keyed on the curve, bounded in memory, thread-safe).
std::uint64_t minimumPhaseDerivations();

// -dphi/domega in milliseconds from an unwrapped phase in degrees.
std::vector<double> groupDelayMs(const std::vector<double>& frequenciesHz, const std::vector<double>& unwrappedDegrees);

// Power average over a band of `octaves` (0: unchanged) centred on each point,
// each point weighted by its share of log frequency.
std::vector<double> smoothMagnitudeDb(const std::vector<double>& frequenciesHz, const std::vector<double>& magnitudeDb,
                                      double octaves);

// "none" gives 0; "1/48", "1/24", "1/12", "1/6", "1/3" and "1/1" their width
// in octaves; anything else nullopt.
std::optional<double> smoothingOctaves(const std::string& name);

// One way's acoustic response: the electrical response times the driver (dB
// add, phases add, delay and polarity applied) at the electrical grid points
// inside the driver's measured range; `inside` marks them. Without a driver,
// the electrical response itself. Phase is continuous (unwrapped).
struct AcousticCurve
{
    std::vector<double> frequenciesHz; // the electrical grid
    std::vector<double> magnitudeDb;
    std::vector<double> phaseDegrees; // unwrapped
    std::vector<bool> inside;
    double latencySeconds = 0.0; // of the electrical response
};

AcousticCurve acousticResponse(const FrequencyResponse& electrical, const DriverResponse* driver);

// Only the points marked inside, phase wrapped, group delay from the
// unwrapped phase, magnitude smoothed.
struct AcousticOutput
{
    std::vector<double> frequenciesHz;
    std::vector<double> magnitudeDb;
    std::vector<double> phaseDegrees;
    std::vector<double> groupDelayMs;
};

AcousticOutput acousticOutput(const AcousticCurve& curve, double smoothingOctaves);

// The complex sum where every way has data. Fails (message) when the ways do
// not share one frequency grid or have no frequency in common.
std::optional<AcousticCurve> sumAcousticCurves(const std::vector<AcousticCurve>& ways, std::string& message);

// The page's request ({"kind": "acoustic" | "smooth" | "groupDelay", ...})
// answered as an object with "status" "ok", or "error" and a "message".
// An electrical response may carry its path's "latencyMs". Never throws.
juce::var analyzeAcousticRequest(const juce::var& request);
juce::var acousticOutputToVar(const AcousticOutput& output);
} // namespace speaker
