// Driver responses joined with electrical responses, checked against closed
// forms of analog filters: products, sums, delay, minimum phase, group delay,
// smoothing, the measured range, and the shared driver-file fixture.

#include "analyzer/AcousticResponse.h"
#include "analyzer/DriverFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

namespace
{
using namespace speaker;
using Response = std::function<std::complex<double>(double)>;
constexpr double kPi = std::numbers::pi;

// The Laplace variable on the imaginary axis, s = j·2πf, at which every closed form below is
// evaluated.
std::complex<double> jw(double f) { return { 0.0, 2.0 * kPi * f }; }

// ω²/(s² + sω/Q + ω²). The default Q of 1/√2 is Butterworth, and two of them in series give the
// LR4 sections used below. At f = fc the value is −jQ: −3 dB and −90° for the default Q.
Response lowPass2(double fc, double q = std::numbers::sqrt2 / 2.0)
{
    return [=](double f) {
        const double w = 2.0 * kPi * fc;
        const auto s = jw(f);
        return w * w / (s * s + w / q * s + w * w);
    };
}

// Same denominator with s² on top; at f = fc it gives +jQ, so its phase leads the low-pass by 180°
// there.
Response highPass2(double fc, double q = std::numbers::sqrt2 / 2.0)
{
    return [=](double f) {
        const double w = 2.0 * kPi * fc;
        const auto s = jw(f);
        return s * s / (s * s + w / q * s + w * w);
    };
}

Response product(Response a, Response b)
{
    return [=](double f) { return a(f) * b(f); };
}

// a = 10^(gain/40). At f = fc the s² + ω² terms cancel, leaving a ratio of a², which is exactly
// gainDb: +6 dB gives a² ≈ 1.995. Far below and above fc the value tends to 1, which is 0 dB.
Response peaking(double fc, double gainDb, double q)
{
    return [=](double f) {
        const double w = 2.0 * kPi * fc;
        const double a = std::pow(10.0, gainDb / 40.0);
        const auto s = jw(f);
        return (s * s + s * (a * w / q) + w * w) / (s * s + s * (w / (a * q)) + w * w);
    };
}

Response flat() { return [](double) { return std::complex<double>(1.0, 0.0); }; }

// The Analyzer's display grid.
std::vector<double> analyzerGrid()
{
    // 401 log-spaced points: i = 0 gives 18 Hz, i = 400 gives 22 kHz, and each step multiplies by
    // (22000/18)^(1/400) ≈ 1.018.
    std::vector<double> hz;
    for (int i = 0; i <= 400; ++i)
        hz.push_back(18.0 * std::pow(22000.0 / 18.0, i / 400.0));
    return hz;
}

// A measurement file's grid: `perOctave` points per octave.
std::vector<double> fileGrid(double fromHz, double toHz, int perOctave)
{
    std::vector<double> hz;
    // Steps of 2^(1/perOctave). The 1e-9 margin keeps the top frequency when accumulated rounding
    // lands just above it.
    for (double f = fromHz; f <= toHz * (1.0 + 1e-9); f *= std::exp2(1.0 / perOctave))
        hz.push_back(f);
    return hz;
}

double db(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }
double degrees(std::complex<double> h) { return std::arg(h) * 180.0 / kPi; }
// The difference is wrapped before its size is taken, so phases on either side of ±180° compare by
// their short distance.
double angleBetween(double a, double b) { return std::abs(wrapPhaseDegrees(a - b)); }

// Samples the closed form at each grid frequency as dB and as the principal argument in degrees.
FrequencyResponse electricalOf(const Response& h, const std::vector<double>& hz)
{
    FrequencyResponse r;
    r.frequenciesHz = hz;
    for (const double f : hz)
    {
        r.magnitudeDb.push_back(db(h(f)));
        r.phaseDegrees.push_back(degrees(h(f)));
    }
    return r;
}

// Without phase the driver looks like a measurement file with only a magnitude column; the
// derivation test shows such a curve gets a derived minimum phase.
DriverResponse driverOf(const Response& h, const std::vector<double>& hz, bool withPhase = true)
{
    const auto r = electricalOf(h, hz);
    DriverResponse d;
    d.frequenciesHz = r.frequenciesHz;
    d.magnitudeDb = r.magnitudeDb;
    if (withPhase)
        d.phaseDegrees = r.phaseDegrees;
    return d;
}

TEST(AcousticResponse, ElectricalTimesDriverMatchesTheClosedForm)
{
    struct Case
    {
        const char* name;
        Response electrical;
        Response driver;
    };
    // The electrical curve lies on the Analyzer grid and the driver on a 48-per-octave file grid,
    // so the driver must be interpolated. The result is checked against the exact product to 0.01
    // dB and 0.1°.
    const Case cases[] = {
        { "LR4 low-pass 2 kHz x 2nd-order high-pass 1 kHz", product(lowPass2(2000), lowPass2(2000)), highPass2(1000) },
        { "LR4 high-pass 2 kHz x 2nd-order low-pass 8 kHz", product(highPass2(2000), highPass2(2000)), lowPass2(8000, 1.2) },
        { "peaking 300 Hz x band-pass 60 Hz ... 6 kHz", peaking(300, 6, 2), product(highPass2(60), lowPass2(6000)) },
    };
    const auto grid = analyzerGrid();
    for (const auto& c : cases)
    {
        const auto driver = driverOf(c.driver, fileGrid(20.0, 20000.0, 48));
        const auto out = acousticOutput(acousticResponse(electricalOf(c.electrical, grid), &driver), 0.0);
        // The driver file covers only 20 Hz to 20 kHz, so grid points below 20 Hz and above 20 kHz
        // drop out; more than 350 of the 401 must remain.
        ASSERT_GT(out.frequenciesHz.size(), 350u) << c.name;
        for (std::size_t i = 0; i < out.frequenciesHz.size(); ++i)
        {
            const double f = out.frequenciesHz[i];
            const auto expected = c.electrical(f) * c.driver(f);
            EXPECT_NEAR(out.magnitudeDb[i], db(expected), 0.01) << c.name << " at " << f;
            EXPECT_LT(angleBetween(out.phaseDegrees[i], degrees(expected)), 0.1) << c.name << " at " << f;
            // The output phase is wrapped into (−180°, 180°].
            EXPECT_GT(out.phaseDegrees[i], -180.0);
            EXPECT_LE(out.phaseDegrees[i], 180.0);
        }
    }
}

TEST(AcousticResponse, DelayAndPolarityShiftThePhaseExactly)
{
    struct Case
    {
        double delayUs;
        bool inverted;
    };
    const auto grid = analyzerGrid();
    const auto electrical = electricalOf(product(lowPass2(2000), lowPass2(2000)), grid);
    const auto plain = driverOf(highPass2(1000), fileGrid(10.0, 40000.0, 24));
    const auto reference = acousticResponse(electrical, &plain);
    // A positive delay, a negative delay, an inversion alone and both together.
    for (const auto& c : { Case { 100.0, false }, Case { -250.0, false }, Case { 0.0, true }, Case { 100.0, true } })
    {
        auto shifted = plain;
        shifted.delayUs = c.delayUs;
        shifted.inverted = c.inverted;
        const auto out = acousticResponse(electrical, &shifted);
        for (std::size_t i = 0; i < grid.size(); ++i)
        {
            // −360·f·τ, plus 180° when inverted: 100 µs gives −36° at 1 kHz and about −792° at 22
            // kHz. The comparison uses no wrapping, so acousticResponse must carry the shift
            // unwrapped.
            const double expected = -360.0 * grid[i] * c.delayUs * 1e-6 + (c.inverted ? 180.0 : 0.0);
            EXPECT_NEAR(out.phaseDegrees[i] - reference.phaseDegrees[i], expected, 1e-9) << c.delayUs << " at " << grid[i];
            // Delay and polarity touch the phase only, so the magnitudes must be identical, not
            // merely close.
            EXPECT_EQ(out.magnitudeDb[i], reference.magnitudeDb[i]);
        }
    }
}

// Flat drivers, with their phase or taken as minimum phase: the LR4 pair sums
// to the second-order all-pass at the crossover frequency.
TEST(AcousticResponse, TwoWayLinkwitzRileySumIsFlatWithTheAllPassPhase)
{
    const double fc = 2000.0;
    const auto grid = analyzerGrid();
    const auto low = electricalOf(product(lowPass2(fc), lowPass2(fc)), grid);
    const auto high = electricalOf(product(highPass2(fc), highPass2(fc)), grid);
    // (s² − √2ωs + ω²)/(s² + √2ωs + ω²) equals LP² + HP² of the Butterworth sections, since s⁴ +
    // ω⁴ factors into these two quadratics. Its magnitude is 1 everywhere and its phase is 180° at
    // fc.
    const auto allPass = [&](double f) {
        const double w = 2.0 * kPi * fc;
        const auto s = jw(f);
        return (s * s - std::numbers::sqrt2 * w * s + w * w) / (s * s + std::numbers::sqrt2 * w * s + w * w);
    };
    // A flat magnitude has zero minimum phase, so the run without a driver phase must give the
    // same sum.
    for (const bool withPhase : { true, false })
    {
        const auto driver = driverOf(flat(), fileGrid(10.0, 40000.0, 12), withPhase);
        std::string message;
        // The sum is optional: on failure it is empty and `message` says why.
        const auto sum = sumAcousticCurves({ acousticResponse(low, &driver), acousticResponse(high, &driver) }, message);
        ASSERT_TRUE(sum) << message;
        const auto out = acousticOutput(*sum, 0.0);
        ASSERT_EQ(out.frequenciesHz.size(), grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i)
        {
            EXPECT_NEAR(out.magnitudeDb[i], 0.0, 0.05) << grid[i];
            EXPECT_LT(angleBetween(out.phaseDegrees[i], degrees(allPass(grid[i]))), 0.1) << grid[i];
        }
    }
}

TEST(AcousticResponse, MinimumPhaseFromMagnitudeMatchesKnownMinimumPhaseFilters)
{
    struct Case
    {
        const char* name;
        Response h;
        double fromHz, toHz;
        int perOctave;
    };
    // Each filter is minimum phase, so its true phase follows from the magnitude alone and serves
    // as the reference.
    const Case cases[] = {
        { "2nd-order high-pass 1 kHz", highPass2(1000), 20.0, 20000.0, 24 },
        { "2nd-order low-pass 1 kHz", lowPass2(1000, 1.0), 20.0, 20000.0, 24 },
        { "LR4 high-pass 300 Hz", product(highPass2(300), highPass2(300)), 10.0, 20000.0, 12 },
        { "band-pass 80 Hz ... 3 kHz", product(highPass2(80), lowPass2(3000)), 20.0, 20000.0, 48 },
        { "peaking 500 Hz +6 dB Q 2", peaking(500, 6, 2), 20.0, 20000.0, 24 },
    };
    for (const auto& c : cases)
    {
        const auto file = driverOf(c.h, fileGrid(c.fromHz, c.toHz, c.perOctave), false);
        std::vector<double> at;
        // Checked from ten times the lowest to a tenth of the highest file frequency in 10 %
        // steps, for example 200 Hz to 2 kHz for a 20 Hz–20 kHz file, within 2°.
        for (double f = c.fromHz * 10.0; f <= c.toHz / 10.0; f *= 1.1)
            at.push_back(f);
        const auto phase = minimumPhaseDegrees(file.frequenciesHz, file.magnitudeDb, at);
        for (std::size_t i = 0; i < at.size(); ++i)
            EXPECT_LT(angleBetween(phase[i], degrees(c.h(at[i]))), 2.0) << c.name << " at " << at[i];
    }
}

TEST(AcousticResponse, MinimumPhaseIsDerivedOncePerDriverCurveAndAgainWhenItChanges)
{
    const auto grid = analyzerGrid();
    const auto electrical = electricalOf(lowPass2(2000), grid);
    auto driver = driverOf(peaking(700, 4, 1.5), fileGrid(30.0, 18000.0, 24), false);
    // Counts the process-wide minimum-phase derivations around one acousticResponse call.
    const auto fresh = [&](const DriverResponse& d) {
        // The first derivation of this exact curve in this process: a changed value makes it new.
        const auto before = minimumPhaseDerivations();
        const auto curve = acousticResponse(electrical, &d);
        return std::pair { curve, minimumPhaseDerivations() - before };
    };
    // This peaking curve on this grid appears nowhere else in the process, so its first use
    // derives exactly once.
    const auto [first, derivedFirst] = fresh(driver);
    EXPECT_EQ(derivedFirst, 1u);
    const auto [again, derivedAgain] = fresh(driver);
    EXPECT_EQ(derivedAgain, 0u) << "the same driver is read from the cache";
    EXPECT_EQ(again.phaseDegrees, first.phaseDegrees);
    EXPECT_EQ(again.magnitudeDb, first.magnitudeDb);

    // Delay and polarity are applied after the minimum phase: no new derivation, the shift as ever.
    auto delayed = driver;
    delayed.delayUs = 100.0;
    delayed.inverted = true;
    const auto [shifted, derivedShifted] = fresh(delayed);
    EXPECT_EQ(derivedShifted, 0u);
    for (std::size_t i = 0; i < grid.size(); ++i)
    {
        if (first.inside[i])
        {
            // Only grid points inside the driver's range are compared. The expected shift is 180°
            // − 0.036·f degrees: 100 µs plus inversion.
            EXPECT_NEAR(shifted.phaseDegrees[i] - first.phaseDegrees[i], 180.0 - 360.0 * grid[i] * 100e-6, 1e-9);
        }
    }

    // Another magnitude, or the same magnitude on other frequencies, is derived anew.
    auto louder = driver;
    // A single middle point raised by 3 dB already counts as a new curve.
    louder.magnitudeDb[louder.magnitudeDb.size() / 2] += 3.0;
    const auto [changed, derivedChanged] = fresh(louder);
    EXPECT_EQ(derivedChanged, 1u);
    EXPECT_NE(changed.phaseDegrees, first.phaseDegrees);
    auto moved = driver;
    // All frequencies 1 % higher with unchanged magnitudes must also count as a new curve.
    for (auto& f : moved.frequenciesHz)
        f *= 1.01;
    EXPECT_EQ(fresh(moved).second, 1u);
    // The first curve is still kept, with its own phase.
    const auto [back, derivedBack] = fresh(driver);
    EXPECT_EQ(derivedBack, 0u);
    EXPECT_EQ(back.phaseDegrees, first.phaseDegrees);
    // A measured phase needs no derivation at all.
    EXPECT_EQ(fresh(driverOf(peaking(700, 4, 1.5), fileGrid(30.0, 18000.0, 24), true)).second, 0u);
}

TEST(AcousticResponse, GroupDelayOfAPureDelayIsTheDelay)
{
    const auto grid = analyzerGrid();
    for (const double delayUs : { 100.0, 1000.0, -300.0 })
    {
        // A flat driver with six points per octave; only its delay shapes the result.
        auto driver = driverOf(flat(), fileGrid(10.0, 40000.0, 6));
        driver.delayUs = delayUs;
        const auto out = acousticOutput(acousticResponse(electricalOf(flat(), grid), &driver), 0.0);
        for (const double ms : out.groupDelayMs)
            EXPECT_NEAR(ms, delayUs / 1000.0, 1e-9);

        // The same from a wrapped phase, as the page sends it.
        auto request = juce::JSON::parse(R"({"kind":"groupDelay"})");
        juce::Array<juce::var> hz, phase;
        for (std::size_t i = 0; i < out.frequenciesHz.size(); ++i)
        {
            hz.add(out.frequenciesHz[i]);
            phase.add(out.phaseDegrees[i]);
        }
        request.getDynamicObject()->setProperty("frequenciesHz", hz);
        request.getDynamicObject()->setProperty("phaseDegrees", phase);
        // The groupDelay request receives only wrapped phases, yet must still recover the delay,
        // here to 1e-6 ms.
        const auto answer = analyzeAcousticRequest(request);
        ASSERT_EQ(answer["status"].toString(), "ok");
        for (const auto& ms : *answer["groupDelayMs"].getArray())
            EXPECT_NEAR(static_cast<double>(ms), delayUs / 1000.0, 1e-6);
    }
}

// A long FIR filter delays a path by tens of milliseconds: the phase turns by
// more than half a turn between grid points, and only the known latency lets
// it unwrap.
TEST(AcousticResponse, PathLatencyKeepsTheGroupDelayOfLongFiltersReadable)
{
    const auto grid = analyzerGrid();
    // Near 22 kHz neighbouring grid points lie about 390 Hz apart, so 42.7 ms turns the phase by
    // roughly 16 full turns between them.
    const double latency = 0.0427;
    const auto delayed = [&](double f) { return std::polar(1.0, -2.0 * kPi * f * latency); };
    auto electrical = electricalOf(delayed, grid);
    const auto blind = acousticOutput(acousticResponse(electrical, nullptr), 0.0);
    // With no latency given, the top grid point's group delay misses 42.7 ms by more than 1 ms.
    EXPECT_GT(std::abs(blind.groupDelayMs.back() - 42.7), 1.0);

    // 0.0427 × 48000 = 2049.6 rounds to 2050 samples, about 42.708 ms. The hint is 8 µs off, yet
    // the result must be the true 42.7 ms: the latency only guides the unwrap.
    electrical.latencySeconds = std::round(latency * 48000.0) / 48000.0; // the impulse peak's sample
    const auto driver = driverOf(flat(), fileGrid(10.0, 40000.0, 3));
    // One way with a driver, one without; both ways and their sum must all read 42.7 ms.
    const std::vector ways { acousticResponse(electrical, &driver), acousticResponse(electrical, nullptr) };
    std::string message;
    const auto sum = sumAcousticCurves(ways, message);
    ASSERT_TRUE(sum);
    for (const auto& out : { acousticOutput(ways[0], 0.0), acousticOutput(ways[1], 0.0), acousticOutput(*sum, 0.0) })
        for (const double ms : out.groupDelayMs)
            EXPECT_NEAR(ms, 42.7, 1e-6);

    // The page sends the latency in milliseconds beside the electrical response.
    juce::Array<juce::var> hz, db, phase;
    for (std::size_t i = 0; i < grid.size(); ++i)
    {
        hz.add(grid[i]);
        db.add(electrical.magnitudeDb[i]);
        phase.add(electrical.phaseDegrees[i]);
    }
    // The page's form: the electrical curve with latencyMs beside it, and a null driver.
    auto member = juce::JSON::parse(R"({"id":"tf-1","driver":null})");
    member.getDynamicObject()->setProperty("electrical", juce::JSON::parse("{}"));
    auto* e = member["electrical"].getDynamicObject();
    e->setProperty("frequenciesHz", hz);
    e->setProperty("magnitudeDb", db);
    e->setProperty("phaseDegrees", phase);
    e->setProperty("latencyMs", electrical.latencySeconds * 1000.0);
    auto request = juce::JSON::parse(R"({"kind":"acoustic","sum":true})");
    request.getDynamicObject()->setProperty("members", juce::Array<juce::var> { member });
    const auto answer = analyzeAcousticRequest(request);
    ASSERT_EQ(answer["status"].toString(), "ok") << answer["message"].toString();
    for (const auto* curve : { &answer["members"][0], &answer["sum"] })
        for (const auto& ms : *(*curve)["groupDelayMs"].getArray())
            EXPECT_NEAR(static_cast<double>(ms), 42.7, 1e-6);
}

TEST(AcousticResponse, SmoothingKeepsFlatFlatAndWidensAPeakToItsBand)
{
    const auto grid = analyzerGrid();
    for (const char* name : { "1/48", "1/24", "1/12", "1/6", "1/3", "1/1" })
    {
        // Every listed name must parse.
        const double octaves = smoothingOctaves(name).value();
        for (const double level : smoothMagnitudeDb(grid, std::vector<double>(grid.size(), -7.5), octaves))
            EXPECT_NEAR(level, -7.5, 1e-9) << name;

        // One point 30 dB up: the smoothed curve is raised exactly where the
        // band around a point reaches the peak, half the width either side.
        std::vector<double> peak(grid.size(), 0.0);
        // Index 200 is the grid's middle, √(18·22000) ≈ 629 Hz.
        const std::size_t at = 200;
        peak[at] = 30.0;
        const auto smoothed = smoothMagnitudeDb(grid, peak, octaves);
        for (std::size_t i = 0; i < grid.size(); ++i)
        {
            // Half the smoothing width each side, in octaves: with 1/3 octave, points within 1/6
            // octave of 629 Hz must rise and every other point must stay at exactly 0.
            const bool inBand = std::abs(std::log2(grid[i] / grid[at])) <= octaves / 2.0;
            EXPECT_EQ(smoothed[i] > 1e-9, inBand) << name << " at " << grid[i];
        }
    }
    // "none" means zero width, an unsupported width such as 1/5 gives no value, and zero width
    // returns the input unchanged.
    EXPECT_EQ(smoothingOctaves("none"), 0.0);
    EXPECT_FALSE(smoothingOctaves("1/5"));
    EXPECT_EQ(smoothMagnitudeDb(grid, std::vector<double>(grid.size(), 3.0), 0.0), std::vector<double>(grid.size(), 3.0));
}

TEST(AcousticResponse, NothingOutsideTheMeasuredRange)
{
    const std::vector<double> hz { 100.0, 200.0, 1000.0 };
    const std::vector<double> values { 1.0, 2.0, 4.0 };
    // There is no value outside [100, 1000] Hz, and the ends return their own values exactly.
    EXPECT_FALSE(interpolateLogFrequency(hz, values, 99.9));
    EXPECT_FALSE(interpolateLogFrequency(hz, values, 1000.1));
    EXPECT_EQ(interpolateLogFrequency(hz, values, 100.0), 1.0);
    EXPECT_EQ(interpolateLogFrequency(hz, values, 1000.0), 4.0);
    // Interpolation is linear in log frequency: √(200·1000) ≈ 447 Hz lies midway between 200 and
    // 1000 Hz, so it gives 3, midway between 2 and 4.
    EXPECT_NEAR(interpolateLogFrequency(hz, values, std::sqrt(200.0 * 1000.0)).value(), 3.0, 1e-12);

    const auto grid = analyzerGrid();
    // A flat 0 dB driver measured only from 100 Hz to 1 kHz, with no phase.
    DriverResponse driver { hz, { 0.0, 0.0, 0.0 }, {}, 0.0, false, false };
    const auto ways = std::vector { acousticResponse(electricalOf(flat(), grid), &driver),
                                    acousticResponse(electricalOf(flat(), grid), nullptr) };
    const auto out = acousticOutput(ways[0], 0.0);
    ASSERT_FALSE(out.frequenciesHz.empty());
    EXPECT_GE(out.frequenciesHz.front(), 100.0);
    EXPECT_LE(out.frequenciesHz.back(), 1000.0);
    // The output keeps exactly the grid points inside 100 Hz to 1 kHz.
    EXPECT_EQ(out.frequenciesHz.size(), static_cast<std::size_t>(std::count_if(grid.begin(), grid.end(), [](double f) {
                  return f >= 100.0 && f <= 1000.0;
              })));

    // A way without a driver covers the whole grid; the sum only the common range.
    std::string message;
    const auto sum = sumAcousticCurves(ways, message);
    ASSERT_TRUE(sum);
    const auto summed = acousticOutput(*sum, 0.0);
    EXPECT_EQ(summed.frequenciesHz, out.frequenciesHz);
    // Two flat ways with zero phase add coherently: 20·log10(2) ≈ 6.02 dB at every point.
    for (const double level : summed.magnitudeDb)
        EXPECT_NEAR(level, 20.0 * std::log10(2.0), 1e-9);

    // Other grids cannot be summed without interpolating an electrical response.
    auto other = ways[1];
    // Moving the last frequency up by 1 % makes the two grids differ.
    other.frequenciesHz.back() *= 1.01;
    EXPECT_FALSE(sumAcousticCurves({ ways[1], other }, message));
    EXPECT_EQ(message, "The members of this sum must share their analysis settings (the same rate and frequency grid).");
    // This driver lies at 30–40 kHz, which has no overlap with the other's 100 Hz to 1 kHz.
    DriverResponse far { { 30000.0, 40000.0 }, { 0.0, 0.0 }, {}, 0.0, false, false };
    EXPECT_FALSE(sumAcousticCurves({ ways[0], acousticResponse(electricalOf(flat(), grid), &far) }, message));
    EXPECT_EQ(message, "The driver responses of this sum have no frequency range in common.");
}

// The request the page sends, with a sum, smoothing and the answers' shape.
TEST(AcousticResponse, PageRequestAnswersMembersAndSum)
{
    const auto request = juce::JSON::parse(R"({
      "kind": "acoustic", "smoothing": "1/3", "sum": true,
      "members": [
        { "id": "tf-1", "electrical": { "frequenciesHz": [100, 1000, 10000], "magnitudeDb": [0, 0, 0], "phaseDegrees": [0, 0, 0] },
          "driver": { "frequenciesHz": [50, 20000], "magnitudeDb": [6, 6], "phaseDegrees": null, "delayUs": 0, "inverted": false, "minimumPhase": false } },
        { "id": "tf-2", "electrical": { "frequenciesHz": [100, 1000, 10000], "magnitudeDb": [0, 0, 0], "phaseDegrees": [0, 0, 0] },
          "driver": null }
      ] })");
    const auto answer = analyzeAcousticRequest(request);
    ASSERT_EQ(answer["status"].toString(), "ok") << answer["message"].toString();
    ASSERT_EQ(answer["members"].size(), 2);
    EXPECT_EQ(answer["members"][0]["id"].toString(), "tf-1");
    // tf-1 is a 0 dB electrical curve times a flat +6 dB driver: 6 dB at 1 kHz, and zero phase
    // derived from the flat magnitude.
    EXPECT_NEAR(static_cast<double>(answer["members"][0]["magnitudeDb"][1]), 6.0, 1e-9);
    EXPECT_NEAR(static_cast<double>(answer["members"][0]["phaseDegrees"][1]), 0.0, 0.05);
    // At 1 kHz the sum adds amplitude 10^0.3 ≈ 1.995 from tf-1 and 1 from tf-2, both at zero
    // phase: 20·log10(2.995) ≈ 9.53 dB. Third-octave smoothing leaves these flat curves unchanged.
    EXPECT_NEAR(static_cast<double>(answer["sum"]["magnitudeDb"][1]), 20.0 * std::log10(std::pow(10.0, 0.3) + 1.0), 1e-6);
    // The driver covers 50 Hz to 20 kHz, so all three electrical points remain in the sum.
    EXPECT_EQ(answer["sum"]["groupDelayMs"].size(), 3);
    EXPECT_FALSE(answer.hasProperty("sumMessage"));

    struct Bad
    {
        const char* json;
        const char* message;
    };
    // One failing request per check: smoothing width, unsorted frequencies, delay range, a
    // non-numeric magnitude and an unknown kind.
    const Bad bad[] = {
        { R"({"kind":"acoustic","smoothing":"1/2","members":[]})", "Smoothing must be none, 1/48, 1/24, 1/12, 1/6, 1/3 or 1/1." },
        { R"({"kind":"acoustic","members":[{"id":"w","electrical":{"frequenciesHz":[2,1],"magnitudeDb":[0,0],"phaseDegrees":[0,0]}}]})",
          "The electrical response of w is invalid." },
        { R"({"kind":"acoustic","members":[{"id":"w","electrical":{"frequenciesHz":[1],"magnitudeDb":[0],"phaseDegrees":[0]},
              "driver":{"frequenciesHz":[1,2],"magnitudeDb":[0,0],"delayUs":5001}}]})",
          "The driver delay of w must be between -5000 and 5000 µs." },
        { R"({"kind":"acoustic","members":[{"id":"w","electrical":{"frequenciesHz":[1],"magnitudeDb":[0],"phaseDegrees":[0]},
              "driver":{"frequenciesHz":[1,2],"magnitudeDb":[0,"x"]}}]})",
          "The driver response of w is invalid." },
        { R"({"kind":"other"})", "The acoustic request is invalid." },
    };
    for (const auto& b : bad)
    {
        const auto result = analyzeAcousticRequest(juce::JSON::parse(b.json));
        EXPECT_EQ(result["status"].toString(), "error") << b.json;
        EXPECT_EQ(result["message"].toString(), juce::String::fromUTF8(b.message)) << b.json;
    }
    // An empty sum is not an error of the request: the sum stays void and sumMessage explains it.
    const auto noSum = analyzeAcousticRequest(juce::JSON::parse(R"({"kind":"acoustic","sum":true,"members":[]})"));
    EXPECT_EQ(noSum["sumMessage"].toString(), "A sum needs at least one transfer function.");
    EXPECT_TRUE(noSum["sum"].isVoid());
}

//==============================================================================
// The page reads the same files from the same fixture (traceFile.test.ts).
TEST(DriverFile, ReadsTheSharedFixtureAsThePageDoes)
{
    // The folder comes from a compile-time definition, so the page's tests can read the same
    // fixture.
    const juce::File folder(juce::String(CORVANA_TEST_DATA_DIR) + "/traces");
    const auto fixture = juce::JSON::parse(folder.getChildFile("driver-files.json").loadFileAsString());
    const auto* files = fixture["files"].getArray();
    ASSERT_NE(files, nullptr);
    ASSERT_GE(files->size(), 4);
    const auto list = [](const juce::var& v) {
        std::vector<double> out;
        if (const auto* a = v.getArray())
            for (const auto& x : *a)
                out.push_back(static_cast<double>(x));
        return out;
    };
    for (const auto& entry : *files)
    {
        const auto name = entry["file"].toString();
        std::string error;
        const auto parsed = readDriverFile(folder.getChildFile(name), name.toStdString(), error);
        // A fixture entry with "error" must fail with the file's display name, ": " and that text.
        if (entry.hasProperty("error"))
        {
            EXPECT_FALSE(parsed) << name;
            EXPECT_EQ(error, name.toStdString() + ": " + entry["error"].toString().toStdString());
            continue;
        }
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->frequenciesHz, list(entry["frequenciesHz"])) << name;
        EXPECT_EQ(parsed->magnitudeDb, list(entry["magnitudeDb"])) << name;
        // `list` yields an empty vector for null, so a file without a phase column must parse with
        // no phase.
        EXPECT_EQ(parsed->phaseDegrees, list(entry["phaseDegrees"])) << name; // null: no phase column
    }

    std::string error;
    EXPECT_FALSE(readDriverFile(folder.getChildFile("no-such-driver.frd"), "no-such-driver.frd", error));
    EXPECT_EQ(error, "no-such-driver.frd: The file does not exist.");
    EXPECT_FALSE(readDriverFile(folder, "traces", error));
    EXPECT_EQ(error, "traces: It is not a regular file.");
}

TEST(DriverFile, LongFilesKeepTheirPeaksAndLastRow)
{
    std::string text;
    // 20000 CRLF rows at 1 Hz to 20 kHz with sin(i) values; the row at 7778 Hz is scaled up to a
    // 50× peak.
    for (int i = 0; i < 20000; ++i)
        text += std::to_string(i + 1) + " " + std::to_string(std::sin(i) * (i == 7777 ? 50.0 : 1.0)) + "\r\n";
    std::string error;
    const auto parsed = parseDriverFileText(text, error);
    ASSERT_TRUE(parsed);
    // At most 16001 rows remain after reduction, yet both the last row and the peak's frequency
    // must survive.
    EXPECT_LE(parsed->frequenciesHz.size(), 16001u);
    EXPECT_EQ(parsed->frequenciesHz.back(), 20000.0);
    EXPECT_NE(std::find(parsed->frequenciesHz.begin(), parsed->frequenciesHz.end(), 7778.0), parsed->frequenciesHz.end());
    // Two columns only, so the parsed file has no phase.
    EXPECT_TRUE(parsed->phaseDegrees.empty());
}
} // namespace
