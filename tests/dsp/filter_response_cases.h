/*
 * Designs peaking, shelving and pass filters through the engine's own processors and banks, at
 * each of three sample rates. Each design becomes a Case of JSON parameters, a rate and a cascade
 * of biquad sections. toJson evaluates that cascade at 48 log-spaced frequencies and records
 * rounded magnitude and phase beside the parameters. allFixtures groups the cases into three named
 * fixtures, which fixtureJson and fixtureText serialize. A design call that returns false drops
 * its case, so the number and order of cases follow the loop nesting and the designs' acceptance.
 */
#pragma once

// Reference responses of the filter Blocks, computed from the coefficients
// the real processors design. The fixture writer (tests/tools) stores them in
// tests/fixtures/responses; the DSP tests check the designs still produce the
// stored curves and the page's tests check its own curves against the same
// files, so the response editors draw what the engine plays.

#include "dsp/CrossoverFilterBank.h"
#include "dsp/IirSections.h"
#include "dsp/PeakingFilter.h"
#include "dsp/ShelvingFilterProcessor.h"
#include "dsp/ShelvingFilters.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace filter_responses
{
// Every case list repeats its parameters at each of these rates in this order, and the fixture
// test compares stored and fresh cases by index, so reordering them changes the expected files.
inline constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0 };
inline constexpr int pointsPerCase = 48;

// Log-spaced from 10 Hz up to just below the design ceiling of the rate.
inline std::vector<double> frequencies(double rate)
{
    // Example at 48000 Hz: high is 23520, point 0 is 10 Hz and point 47 is 23520 Hz, each step
    // multiplying by 2352 to the power 1/47.
    std::vector<double> out;
    const double low = 10.0, high = 0.49 * rate;
    for (int i = 0; i < pointsPerCase; ++i)
        out.push_back(low * std::pow(high / low, i / double(pointsPerCase - 1)));
    return out;
}

// Evaluates H(z) on the unit circle with z1 standing for z^-1 = e^(-jw); a0 is taken as 1, so the
// coefficients must already be normalized. Example: 12000 Hz at 48000 gives w = pi/2, z1 = -j and
// z2 = -1.
inline std::complex<double> sectionResponse(const BiquadCoefficients& c, double frequencyHz, double rate)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

// Magnitude in dB and phase in degrees (-180 ... 180) of a cascade.
inline void cascadeResponse(const std::vector<BiquadCoefficients>& sections, double frequencyHz, double rate,
                            double& magnitudeDb, double& phaseDeg)
{
    // Magnitudes of cascaded sections multiply, so their dB values add; their phases add in
    // radians before a single wrap at the end.
    double db = 0.0, phase = 0.0;
    for (const auto& s : sections)
    {
        const auto h = sectionResponse(s, frequencyHz, rate);
        db += 20.0 * std::log10(std::abs(h));
        phase += std::arg(h);
    }
    // std::remainder wraps the summed phase into -pi ... pi; a sum of 3.5 rad becomes 3.5 - 2 pi,
    // about -2.78 rad.
    phase = std::remainder(phase, 2.0 * std::numbers::pi);
    magnitudeDb = db;
    phaseDeg = phase * 180.0 / std::numbers::pi;
}

// Six decimals; dividing keeps the shortest text of the rounded value short.
inline double rounded(double v) { return std::round(v * 1e6) / 1e6; }

// One stored response: parameters become the base JSON object, and sections are evaluated as a
// cascade in vector order.
struct Case
{
    nlohmann::json parameters;
    double rate = 48000.0;
    std::vector<BiquadCoefficients> sections;
};

inline nlohmann::json toJson(const Case& c)
{
    // The output starts as a copy of the parameters, so the design inputs and the curves sit in
    // one object; sampleRate is written after them and wins over any parameter of that name.
    nlohmann::json out = c.parameters;
    out["sampleRate"] = c.rate;
    auto freqs = nlohmann::json::array();
    auto mags = nlohmann::json::array();
    auto phases = nlohmann::json::array();
    for (double f : frequencies(c.rate))
    {
        double db = 0.0, deg = 0.0;
        cascadeResponse(c.sections, f, c.rate, db, deg);
        // The frequencies are rounded as well, so stored points carry six decimals like the
        // curves.
        freqs.push_back(rounded(f));
        mags.push_back(rounded(db));
        phases.push_back(rounded(deg));
    }
    out["pointsHz"] = freqs;
    out["magnitudeDb"] = mags;
    out["phaseDeg"] = phases;
    return out;
}

// A parameter row whose setParams returns false for a rate is skipped rather than recorded with a
// failed design.
inline std::vector<Case> peakingCases()
{
    struct P { double f, g, q; };
    // Rows are frequency in Hz, gain in dB and Q, in the order the JSON keys below name them.
    const P params[] = { { 1000, 6, 1 }, { 63, -12, 4.3 }, { 8000, 20, 0.1 }, { 20000, -30, 50 }, { 18, 3, 0.707 } };
    std::vector<Case> out;
    for (double rate : sampleRates)
        for (const auto& p : params)
        {
            PeakingFilter filter;
            if (! filter.setParams(rate, p.f, p.g, p.q))
                continue;
            out.push_back({ { { "kind", "Peaking Filter" }, { "frequencyHz", p.f }, { "gainDb", p.g }, { "q", p.q } },
                            rate,
                            { filter.coefficients() } });
        }
    return out;
}

// Loops nest rate, side, order and parameters; that nesting is the order cases appear in the
// stored file.
inline std::vector<Case> shelvingCases()
{
    struct P { double f, g, q; };
    // 40000 Hz lies above 0.49 times 44100 and 48000 but below it at 96000, so the same row meets
    // different handling per rate.
    const P params[] = { { 100, 6, 0.707 }, { 1000, -9.5, 2 }, { 12000, 15, 0.4 }, { 40000, 25, 30 } };
    std::vector<Case> out;
    for (double rate : sampleRates)
        for (bool high : { false, true })
            for (int order : { 1, 2 })
                for (const auto& p : params)
                {
                    // A single slot, filled by whichever of the three branches designs this order
                    // and side.
                    std::vector<BiquadCoefficients> sections(1);
                    if (order == 1)
                    {
                        // The processor clamps before it designs its first-order side.
                        const auto type = high ? ShelvingFilterProcessor::Type::High : ShelvingFilterProcessor::Type::Low;
                        // The first-order design receives no Q, so its recorded q only labels the
                        // case; frequency and gain are clamped first, while the second-order
                        // branches pass the raw values to setParams.
                        if (! ShelvingFilterProcessor::designFirstOrder(type, rate, IirDesign::clampFrequency(p.f, rate),
                                                                        IirDesign::clampGainDb(p.g), sections[0]))
                            continue;
                    }
                    else if (high)
                    {
                        HighShelvingFilter filter;
                        if (! filter.setParams(rate, p.f, p.g, p.q))
                            continue;
                        sections[0] = filter.coefficients();
                    }
                    else
                    {
                        LowShelvingFilter filter;
                        if (! filter.setParams(rate, p.f, p.g, p.q))
                            continue;
                        sections[0] = filter.coefficients();
                    }
                    out.push_back({ { { "kind", high ? "High Shelving Filter" : "Low Shelving Filter" },
                                      { "order", order },
                                      { "frequencyHz", p.f },
                                      { "gainDb", p.g },
                                      { "q", p.q } },
                                    rate,
                                    sections });
                }
    return out;
}

// Designs through either bank type and copies out the sections the bank is using; returns false
// and leaves out untouched when setParams rejects the configuration.
template <typename Bank>
bool bankSections(double rate, int order, bool linkwitzRiley, double frequencyHz, double q,
                  std::vector<BiquadCoefficients>& out)
{
    Bank bank(rate);
    if (! bank.setParams(crossoverType(order, linkwitzRiley), order, frequencyHz, q))
        return false;
    bank.reset(); // lands on the published configuration without a fade
    const auto coefficients = bank.activeCoefficients();
    // Only the first count sections are copied, so unused section storage in the bank never enters
    // the cascade.
    out.assign(coefficients.sections.begin(), coefficients.sections.begin() + coefficients.count);
    return true;
}

// The parameter list covers order 1 twice, order 2 at four Q values, orders 3 to 8, three
// Linkwitz-Riley orders, and an order-8 filter at 5 Hz.
inline std::vector<Case> passCases()
{
    struct P { int order; bool lr; double f, q; };
    std::vector<P> params;
    params.push_back({ 1, false, 1000, 0.707 });
    params.push_back({ 1, false, 30000, 0.707 });
    for (double q : { 0.5, 0.707, 2.5, 20.0 })
        params.push_back({ 2, false, 2000, q });
    for (int order = 3; order <= 8; ++order)
        params.push_back({ order, false, order % 2 ? 350.0 : 2500.0, 0.707 });
    for (int order : { 4, 6, 8 })
        params.push_back({ order, true, 800, 0.707 });
    params.push_back({ 8, false, 5, 0.707 });

    std::vector<Case> out;
    for (double rate : sampleRates)
        for (bool high : { false, true })
            for (const auto& p : params)
            {
                std::vector<BiquadCoefficients> sections;
                const bool ok = high ? bankSections<HighPassFilterBank>(rate, p.order, p.lr, p.f, p.q, sections)
                                     : bankSections<LowPassFilterBank>(rate, p.order, p.lr, p.f, p.q, sections);
                if (! ok)
                    continue;
                out.push_back({ { { "kind", high ? "High Pass Filter" : "Low Pass Filter" },
                                  { "order", p.order },
                                  { "shape", p.lr ? "Linkwitz-Riley" : "Butterworth" },
                                  { "frequencyHz", p.f },
                                  { "q", p.q } },
                                rate,
                                sections });
            }
    return out;
}

// File name (without folder) and its cases.
struct Fixture
{
    // Bare name; the reader joins it to the responses folder.
    const char* fileName;
    std::vector<Case> cases;
};

// Every call redesigns all cases from scratch, so callers comparing against files always see the
// current designs.
inline std::vector<Fixture> allFixtures()
{
    return { { "peaking.json", peakingCases() }, { "shelving.json", shelvingCases() }, { "pass.json", passCases() } };
}

inline nlohmann::json fixtureJson(const Fixture& f)
{
    auto cases = nlohmann::json::array();
    for (const auto& c : f.cases)
        cases.push_back(toJson(c));
    return { { "cases", cases } };
}

// One case per line keeps the committed files readable in a diff.
inline std::string fixtureText(const Fixture& f)
{
    // Hand-built so each case's compact dump lands on its own line; a comma goes before every case
    // but the first, and an empty fixture yields an empty cases array.
    std::string text = "{\"cases\": [\n";
    bool first = true;
    for (const auto& c : f.cases)
    {
        if (! first)
            text += ",\n";
        first = false;
        text += toJson(c).dump();
    }
    return text + "\n]}\n";
}
} // namespace filter_responses
