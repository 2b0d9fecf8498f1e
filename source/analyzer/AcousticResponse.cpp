/*
 * Turns electrical frequency responses, optionally combined with a driver's measured magnitude and
 * phase, into acoustic curves, and answers requests for them given as juce::var objects.
 * acousticResponse unwraps the electrical phase and adds the driver's interpolated magnitude and
 * phase, taking either the measured phase or a minimum phase derived from the magnitude by the
 * cepstrum. Minimum phases are derived on a dense uniform grid and kept in a process-wide cache
 * behind a mutex. sumAcousticCurves adds unwrapped member curves as complex numbers, and
 * acousticOutput then keeps the covered points, wraps the phase, takes group delay from the
 * unwrapped phase and smooths the magnitude. Invalid input raises RequestError, which
 * analyzeAcousticRequest turns into a status "error" object.
 */
#include "analyzer/AcousticResponse.h"

#include "analyzer/AnalyzerFft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>

namespace speaker
{
namespace
{
// Equals 20·log10(1e-12), so nothing that toDb returns can fall below it.
constexpr double kMinDb = -240.0; // the Analyzer's floor of 1e-12

// The clamp turns a zero amplitude into -240 dB rather than -inf. An amplitude of 0.5 gives about
// -6.02 dB.
double toDb(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-12)); }

// Index of the segment [i, i + 1] of ascending `hz` that holds f; f must lie
// inside the range.
std::size_t segmentOf(const std::vector<double>& hz, double f)
{
    // upper_bound finds the first point above f, so one step back is the last point at or below f.
    const auto it = std::upper_bound(hz.begin(), hz.end(), f);
    // A result below the first point is clamped to segment 0.
    const auto i = static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - hz.begin() - 1, 0));
    // Clamping to size - 2 keeps i + 1 valid when f equals the last point. For hz {100, 200, 400}
    // and f = 400, index 2 becomes 1, the segment [200, 400]. This needs at least two points.
    return std::min(i, hz.size() - 2);
}

// A relative tolerance, so 1000 and 1000.0000005 count as equal. Zero equals only zero.
bool sameFrequency(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)); }

// dB per octave from the end point to the point about a third of an octave
// inland, bounded so that noise in the last points cannot run away.
double endSlope(const std::vector<double>& hz, const std::vector<double>& db, bool low)
{
    const std::size_t n = hz.size();
    const std::size_t end = low ? 0 : n - 1;
    std::size_t other = end;
    // Walks inland until a point is at least a third of an octave away, or stops at the far end.
    // For low hz {20, 22, 25, 30}, 22 is 0.14 and 25 is 0.32 octave away, so 30 is taken at 0.585
    // octave.
    for (std::size_t step = 1; step < n; ++step)
    {
        other = low ? step : n - 1 - step;
        if (std::abs(std::log2(hz[other] / hz[end])) >= 1.0 / 3.0)
            break;
    }
    const double octaves = std::log2(hz[other] / hz[end]);
    // Repeated frequencies, or a single point, give no span, so the slope is taken as flat.
    if (std::abs(octaves) < 1e-9)
        return 0.0;
    return std::clamp((db[other] - db[end]) / octaves, -60.0, 60.0);
}
} // namespace

// Result in (-180, 180]. fmod keeps the sign, so -540 gives -180 and then +180, and 190 gives
// -170.
double wrapPhaseDegrees(double degrees)
{
    double w = std::fmod(degrees, 360.0);
    if (w <= -180.0)
        w += 360.0;
    else if (w > 180.0)
        w -= 360.0;
    return w;
}

// Each step between neighbours is cut by its nearest multiple of 360, and the cuts accumulate. For
// {170, -170} the step of -340 rounds to -1 turn, so the second point becomes 190. Every resulting
// step lies within ±180.
std::vector<double> unwrapPhaseDegrees(const std::vector<double>& degrees)
{
    std::vector<double> out(degrees);
    double offset = 0.0;
    for (std::size_t i = 1; i < out.size(); ++i)
    {
        const double step = degrees[i] - degrees[i - 1];
        offset -= 360.0 * std::round(step / 360.0);
        out[i] = degrees[i] + offset;
    }
    return out;
}

// Adding back the latency's linear phase first keeps its steady slope from aliasing. With 1 ms
// latency and points 1 kHz apart, each step turns 360°, which plain unwrapping could not see.
// frequenciesHz must be at least as long as degrees.
std::vector<double> unwrapPhaseDegrees(const std::vector<double>& frequenciesHz, const std::vector<double>& degrees,
                                       double delaySeconds)
{
    std::vector<double> out(degrees);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] += 360.0 * frequenciesHz[i] * delaySeconds;
    out = unwrapPhaseDegrees(out);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] -= 360.0 * frequenciesHz[i] * delaySeconds;
    return out;
}

// Linear in log frequency. The ends are matched by tolerance before the range test, so an edge
// point still counts as covered despite rounding. NaN or non-positive f gives nullopt. For hz
// {100, 400}, values {0, 6} and f = 200, t = ln 2 / ln 4 = 0.5, giving 3.
std::optional<double> interpolateLogFrequency(const std::vector<double>& curveHz, const std::vector<double>& values,
                                              double frequencyHz)
{
    const std::size_t n = std::min(curveHz.size(), values.size());
    if (n == 0 || ! (frequencyHz > 0.0))
        return std::nullopt;
    if (sameFrequency(frequencyHz, curveHz.front()))
        return values.front();
    if (sameFrequency(frequencyHz, curveHz[n - 1]))
        return values[n - 1];
    if (n < 2 || frequencyHz < curveHz.front() || frequencyHz > curveHz[n - 1])
        return std::nullopt;
    const std::size_t i = segmentOf(curveHz, frequencyHz);
    const double span = std::log(curveHz[i + 1] / curveHz[i]);
    // Repeated frequencies give a zero span, and the first of them is taken.
    if (! (span > 0.0))
        return values[i];
    const double t = std::log(frequencyHz / curveHz[i]) / span;
    return values[i] + (values[i + 1] - values[i]) * t;
}

namespace
{
// The minimum phase of one magnitude curve on its dense uniform grid; any
// frequency is read from it by interpolation.
struct MinimumPhaseTable
{
    double binHz = 1.0;
    std::vector<double> radians; // of the rest, per bin
    double a = 0.0; // end slopes of the reference, in units of 20 dB per decade
    double b = 0.0;
    double middleHz = 1.0;

    // Linear interpolation between bins, clamped to the grid, so frequencies past the top bin read
    // the last one. Needs at least two bins.
    double degreesAt(double f) const
    {
        const std::size_t bins = radians.size();
        const double p = std::clamp(f / binHz, 0.0, static_cast<double>(bins - 1));
        const auto k = std::min(static_cast<std::size_t>(p), bins - 2);
        const double t = p - static_cast<double>(k);
        const double rest = radians[k] + (radians[k + 1] - radians[k]) * t;
        // The reference's phase in closed form runs from a·90° at 0 Hz toward b·90° far above
        // middleHz. At f = middleHz, atan gives 45°, so the phase is 45·(a + b).
        const double reference = a * 90.0 - (a - b) * std::atan(f / middleHz) * 180.0 / std::numbers::pi;
        return rest * 180.0 / std::numbers::pi + reference;
    }
};

// The caller guarantees at least two ascending points with a positive first frequency.
std::shared_ptr<const MinimumPhaseTable> deriveMinimumPhase(const std::vector<double>& hz, const std::vector<double>& db)
{
    const std::size_t n = hz.size();
    const double lowHz = hz.front();
    const double highHz = hz.back();

    // Uniform bins up to twice the highest frequency, at least four of them
    // below the lowest. With the end slopes taken out below, that keeps the
    // error near a tenth of a degree from a decade above the lowest to a
    // decade below the highest frequency, in a few milliseconds.
    const double nyquist = 2.0 * highHz;
    const double wantedBins = 4.0 * nyquist / lowHz;
    int order = kAnalyzerFftMinOrder;
    // Raises the order until half the FFT size reaches wantedBins, capped at 20. For 20 Hz to 20
    // kHz, nyquist is 40 kHz and 8000 bins are wanted, so the order reaches 14 (2^13 = 8192)
    // unless the minimum is already higher.
    while (order < 20 && std::ldexp(1.0, order - 1) < wantedBins)
        ++order;
    const auto& fft = analyzerFft(order);
    const std::size_t size = fft.size();
    const std::size_t bins = fft.numBins();
    auto table = std::make_shared<MinimumPhaseTable>();
    // Divides by bins - 1 so the top bin lands exactly on twice highHz. With 8193 bins at 40 kHz
    // that is about 4.88 Hz per bin.
    table->binHz = nyquist / static_cast<double>(bins - 1);

    // The end slopes belong to a reference R = (jf / fm)^a / (1 + jf / fm)^(a - b)
    // whose minimum phase is known in closed form; only the rest, level at
    // both ends, goes through the cepstrum. Holding the rest level beyond the
    // range continues the magnitude along its end slopes, and nothing steep
    // meets the folds at 0 Hz and at the top bin.
    constexpr double dbPerOctaveOfUnitSlope = 20.0 * std::numbers::ln2 / std::numbers::ln10;
    // One unit of slope is 20·log10 2 ≈ 6.02 dB per octave. A low end rising 12 dB per octave
    // gives a ≈ 2, and one falling 24 dB per octave at the top gives b ≈ -4.
    const double a = table->a = endSlope(hz, db, true) / dbPerOctaveOfUnitSlope;
    const double b = table->b = endSlope(hz, db, false) / dbPerOctaveOfUnitSlope;
    const double middleHz = table->middleHz = std::sqrt(lowHz * highHz);
    // Gives 20·log10|R|, with |R| = x^a / (1 + x²)^((a − b)/2). The slope is a well below middleHz
    // and a − (a − b) = b well above it.
    const auto referenceDb = [&](double f) {
        const double x = f / middleHz;
        return 20.0 / std::numbers::ln10 * (a * std::log(x) - 0.5 * (a - b) * std::log1p(x * x));
    };
    // The rest at each end is held flat outside the measured range.
    const double lowRest = db.front() - referenceDb(lowHz);
    const double highRest = db.back() - referenceDb(highHz);

    AnalyzerFftBuffer<std::complex<double>> spectrum(bins);
    AnalyzerFftBuffer<double> cepstrum(size);
    std::size_t segment = 0;
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double f = static_cast<double>(k) * table->binHz;
        double rest;
        if (f <= lowHz)
            rest = lowRest;
        else if (f >= highHz)
            rest = highRest;
        else
        {
            // Frequencies rise with k, so segment only moves forward and the whole loop stays
            // linear in the number of points.
            while (segment + 2 < n && hz[segment + 1] < f)
                ++segment;
            const double span = std::log(hz[segment + 1] / hz[segment]);
            const double t = span > 0.0 ? std::log(f / hz[segment]) / span : 0.0;
            rest = db[segment] + (db[segment + 1] - db[segment]) * t - referenceDb(f);
        }
        // The rest is in dB, and ln10/20 converts it to a natural log of the magnitude ratio. The
        // imaginary part is zero because only magnitude goes in.
        spectrum[k] = { rest * std::numbers::ln10 / 20.0, 0.0 }; // ln |H / R|
    }

    // Real cepstrum, folded onto positive time: its transform is ln H of the
    // minimum-phase system, whose imaginary part is the phase.
    fft.inverse(spectrum.data(), cepstrum.data());
    // Doubles positive times and keeps samples 0 and size/2 as they are. Zeroing negative times
    // then makes the cepstrum causal, which is what a minimum-phase system has.
    for (std::size_t i = 1; i < size / 2; ++i)
        cepstrum[i] *= 2.0;
    for (std::size_t i = size / 2 + 1; i < size; ++i)
        cepstrum[i] = 0.0;
    fft.forward(cepstrum.data(), spectrum.data());
    table->radians.resize(bins);
    for (std::size_t k = 0; k < bins; ++k)
        table->radians[k] = spectrum[k].imag();
    return table;
}

// Live sums ask for the same drivers after every edit: their minimum phases
// are kept, keyed on the curve itself, most recently used last, within a
// bound on memory (one table is always kept, however large).
struct MinimumPhaseCache
{
    struct Entry
    {
        std::vector<double> hz;
        std::vector<double> db;
        std::shared_ptr<const MinimumPhaseTable> table;
        // Counts only the three arrays of doubles, not the vectors or the table object themselves.
        std::size_t bytes() const { return (hz.size() + db.size() + table->radians.size()) * sizeof(double); }
    };
    // 32 MiB.
    static constexpr std::size_t kMaxBytes = 32u << 20;
    std::mutex lock;
    std::vector<Entry> entries;
    // Atomic because it is incremented outside the lock.
    std::atomic<std::uint64_t> derivations { 0 };
};

MinimumPhaseCache& minimumPhaseCache()
{
    // A function-local static, so its construction is thread-safe and happens on first use.
    static MinimumPhaseCache cache;
    return cache;
}

std::shared_ptr<const MinimumPhaseTable> minimumPhaseTable(const std::vector<double>& hz, const std::vector<double>& db)
{
    auto& cache = minimumPhaseCache();
    {
        const std::lock_guard guard(cache.lock);
        // Curves are matched by exact equality of every value, so any edit to a curve makes a new
        // entry.
        const auto it = std::find_if(cache.entries.begin(), cache.entries.end(),
                                     [&](const auto& e) { return e.hz == hz && e.db == db; });
        if (it != cache.entries.end())
        {
            // A hit is rotated to the back, so the front always holds the least recently used
            // entry.
            std::rotate(it, it + 1, cache.entries.end());
            // Returning the shared_ptr lets the caller go on using a table even after it is
            // evicted.
            return cache.entries.back().table;
        }
    }
    // Derived outside the lock: another curve need not wait for this one.
    auto table = deriveMinimumPhase(hz, db);
    ++cache.derivations;
    const std::lock_guard guard(cache.lock);
    cache.entries.push_back({ hz, db, table });
    std::size_t total = 0;
    for (const auto& e : cache.entries)
        total += e.bytes();
    // Evicts from the front, but never the entry just pushed. An old 20 MiB table plus a new 16
    // MiB one comes to 36 MiB, so the old one goes.
    while (cache.entries.size() > 1 && total > MinimumPhaseCache::kMaxBytes)
    {
        total -= cache.entries.front().bytes();
        cache.entries.erase(cache.entries.begin());
    }
    return table;
}
} // namespace

std::vector<double> minimumPhaseDegrees(const std::vector<double>& curveHz, const std::vector<double>& magnitudeDb,
                                        const std::vector<double>& atHz)
{
    std::vector<double> result(atHz.size(), 0.0);
    const std::size_t n = std::min(curveHz.size(), magnitudeDb.size());
    // Too few points, or a first frequency that is not positive or not below the last, gives zeros
    // at every requested frequency.
    if (n < 2 || atHz.empty() || ! (curveHz.front() > 0.0) || ! (curveHz[n - 1] > curveHz.front()))
        return result;
    // Truncates both curves to a common length so the cache key is exactly the curve that gets
    // derived.
    const std::vector<double> hz(curveHz.begin(), curveHz.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> db(magnitudeDb.begin(), magnitudeDb.begin() + static_cast<std::ptrdiff_t>(n));
    const auto table = minimumPhaseTable(hz, db);
    for (std::size_t i = 0; i < atHz.size(); ++i)
        result[i] = table->degreesAt(atHz[i]);
    return result;
}

// The number of cache misses so far.
std::uint64_t minimumPhaseDerivations() { return minimumPhaseCache().derivations.load(); }

std::vector<double> groupDelayMs(const std::vector<double>& frequenciesHz, const std::vector<double>& unwrappedDegrees)
{
    const std::size_t n = std::min(frequenciesHz.size(), unwrappedDegrees.size());
    std::vector<double> out(n, 0.0);
    if (n < 2)
        return out;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Central differences inside the curve and one-sided at the two ends. For 100 Hz at -36°
        // and 200 Hz at -72°, both points get 36/100/360 s = 1 ms.
        const std::size_t a = i == 0 ? 0 : i - 1;
        const std::size_t b = i + 1 == n ? n - 1 : i + 1;
        // Repeated frequencies give df = 0, and the delay there is written as 0.
        const double df = frequenciesHz[b] - frequenciesHz[a];
        // degrees per Hz / 360 is seconds; the minus makes a delay positive
        out[i] = df > 0.0 ? -(unwrappedDegrees[b] - unwrappedDegrees[a]) / df / 360.0 * 1000.0 : 0.0;
    }
    return out;
}

// Averages power, not dB. Each point is weighted by half the log-frequency gaps to its neighbours,
// over a band of the given width centred in log frequency. The frequencies must ascend.
std::vector<double> smoothMagnitudeDb(const std::vector<double>& frequenciesHz, const std::vector<double>& magnitudeDb,
                                      double octaves)
{
    const std::size_t n = std::min(frequenciesHz.size(), magnitudeDb.size());
    std::vector<double> out(magnitudeDb.begin(), magnitudeDb.begin() + static_cast<std::ptrdiff_t>(n));
    if (! (octaves > 0.0) || n < 2)
        return out;
    const auto& hz = frequenciesHz;
    std::vector<double> weight(n);
    std::vector<double> power(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double below = i > 0 ? std::log(hz[i] / hz[i - 1]) : 0.0;
        const double above = i + 1 < n ? std::log(hz[i + 1] / hz[i]) : 0.0;
        weight[i] = 0.5 * (std::max(below, 0.0) + std::max(above, 0.0));
        power[i] = std::pow(10.0, magnitudeDb[i] / 10.0);
    }
    // For 1/3 octave, half = 2^(1/6) ≈ 1.122, so at 1 kHz the band runs from about 891 to 1122 Hz.
    const double half = std::exp2(0.5 * octaves);
    std::size_t from = 0;
    std::size_t to = 0; // the band is [from, to)
    for (std::size_t i = 0; i < n; ++i)
    {
        // The 1e-12 margins keep points exactly on a band edge inside despite rounding.
        const double lo = hz[i] / half * (1.0 - 1e-12);
        const double hi = hz[i] * half * (1.0 + 1e-12);
        while (from < n && hz[from] < lo)
            ++from;
        // from and to only move forward, which relies on ascending frequencies.
        to = std::max(to, from);
        while (to < n && hz[to] <= hi)
            ++to;
        double sum = 0.0;
        double total = 0.0;
        for (std::size_t k = from; k < to; ++k)
        {
            sum += weight[k] * power[k];
            total += weight[k];
        }
        // When every point in the band has zero weight, as happens with repeated frequencies, the
        // input value is kept.
        if (total > 0.0)
            out[i] = std::max(10.0 * std::log10(std::max(sum / total, 1e-300)), kMinDb);
    }
    return out;
}

// "none" gives 0, which smoothMagnitudeDb treats as no smoothing. "1/3" gives 1/3, and any other
// name gives nullopt.
std::optional<double> smoothingOctaves(const std::string& name)
{
    if (name == "none")
        return 0.0;
    for (const int d : { 48, 24, 12, 6, 3, 1 })
        if (name == "1/" + std::to_string(d))
            return 1.0 / d;
    return std::nullopt;
}

AcousticCurve acousticResponse(const FrequencyResponse& electrical, const DriverResponse* driver)
{
    AcousticCurve out;
    const std::size_t n = std::min({ electrical.frequenciesHz.size(), electrical.magnitudeDb.size(),
                                     electrical.phaseDegrees.size() });
    out.frequenciesHz.assign(electrical.frequenciesHz.begin(), electrical.frequenciesHz.begin() + static_cast<std::ptrdiff_t>(n));
    out.magnitudeDb.assign(electrical.magnitudeDb.begin(), electrical.magnitudeDb.begin() + static_cast<std::ptrdiff_t>(n));
    out.latencySeconds = electrical.latencySeconds;
    // The electrical phase is unwrapped using its latency, because that latency's slope can exceed
    // 180° between grid points.
    out.phaseDegrees = unwrapPhaseDegrees(
        out.frequenciesHz,
        std::vector<double>(electrical.phaseDegrees.begin(), electrical.phaseDegrees.begin() + static_cast<std::ptrdiff_t>(n)),
        out.latencySeconds);
    // Without a driver every point counts as covered.
    out.inside.assign(n, true);
    if (driver == nullptr)
        return out;

    const auto& hz = driver->frequenciesHz;
    std::vector<double> gridInside;
    for (std::size_t i = 0; i < n; ++i)
    {
        // A point is covered where the driver's magnitude curve reaches it.
        out.inside[i] = interpolateLogFrequency(hz, driver->magnitudeDb, out.frequenciesHz[i]).has_value();
        if (out.inside[i])
            gridInside.push_back(out.frequenciesHz[i]);
    }
    const bool minimum = driver->usesMinimumPhase();
    // The minimum phase is derived only at covered points, in order. k below walks it in step, and
    // that works because both loops skip exactly the points that are not covered.
    const auto derived = minimum ? minimumPhaseDegrees(hz, driver->magnitudeDb, gridInside) : std::vector<double>();
    const auto measured = minimum ? std::vector<double>() : unwrapPhaseDegrees(driver->phaseDegrees);
    const double delaySeconds = driver->delayUs * 1e-6;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (! out.inside[i])
            continue;
        const double f = out.frequenciesHz[i];
        const double phase = minimum ? derived[k] : interpolateLogFrequency(hz, measured, f).value_or(0.0);
        ++k;
        out.magnitudeDb[i] += interpolateLogFrequency(hz, driver->magnitudeDb, f).value_or(0.0);
        // The delay adds -360·f·τ, so 250 µs at 1 kHz gives -90°. Polarity inversion adds 180°.
        out.phaseDegrees[i] += phase - 360.0 * f * delaySeconds + (driver->inverted ? 180.0 : 0.0);
    }
    return out;
}

AcousticOutput acousticOutput(const AcousticCurve& curve, double octaves)
{
    AcousticOutput out;
    std::vector<double> unwrapped;
    // Uncovered points are dropped here, so every output array has the same length.
    for (std::size_t i = 0; i < curve.frequenciesHz.size(); ++i)
    {
        if (! curve.inside[i])
            continue;
        out.frequenciesHz.push_back(curve.frequenciesHz[i]);
        out.magnitudeDb.push_back(curve.magnitudeDb[i]);
        out.phaseDegrees.push_back(wrapPhaseDegrees(curve.phaseDegrees[i]));
        unwrapped.push_back(curve.phaseDegrees[i]);
    }
    // Group delay is taken from the unwrapped phase before the magnitude is smoothed, so the ±180°
    // jumps of the wrapped phase cannot make spikes.
    out.groupDelayMs = groupDelayMs(out.frequenciesHz, unwrapped);
    out.magnitudeDb = smoothMagnitudeDb(out.frequenciesHz, out.magnitudeDb, octaves);
    return out;
}

std::optional<AcousticCurve> sumAcousticCurves(const std::vector<AcousticCurve>& ways, std::string& message)
{
    if (ways.empty())
    {
        message = "A sum needs at least one transfer function.";
        return std::nullopt;
    }
    // Every member must have the first member's grid, point for point, within the sameFrequency
    // tolerance.
    const auto& grid = ways.front().frequenciesHz;
    for (const auto& way : ways)
        if (way.frequenciesHz.size() != grid.size()
            || ! std::equal(grid.begin(), grid.end(), way.frequenciesHz.begin(), sameFrequency))
        {
            message = "The members of this sum must share their analysis settings (the same rate and frequency grid).";
            return std::nullopt;
        }

    AcousticCurve sum;
    sum.frequenciesHz = grid;
    // The smallest member latency is the one used to unwrap the summed phase.
    sum.latencySeconds = std::min_element(ways.begin(), ways.end(), [](const auto& a, const auto& b) {
                             return a.latencySeconds < b.latencySeconds;
                         })->latencySeconds;
    std::vector<double> insideHz;
    sum.magnitudeDb.assign(grid.size(), kMinDb);
    sum.phaseDegrees.assign(grid.size(), 0.0);
    sum.inside.assign(grid.size(), true);
    std::vector<double> wrapped;
    for (std::size_t i = 0; i < grid.size(); ++i)
    {
        std::complex<double> total;
        for (const auto& way : ways)
        {
            // A point is covered only where every member covers it. Uncovered points keep -240 dB
            // and 0°.
            sum.inside[i] = sum.inside[i] && way.inside[i];
            // Adds the members as complex amplitudes. Two 0 dB members in phase give about +6.02
            // dB, while at 180° apart they cancel down to the -240 dB floor.
            total += std::polar(std::pow(10.0, way.magnitudeDb[i] / 20.0), way.phaseDegrees[i] * std::numbers::pi / 180.0);
        }
        if (! sum.inside[i])
            continue;
        sum.magnitudeDb[i] = std::max(toDb(std::abs(total)), kMinDb);
        wrapped.push_back(std::arg(total) * 180.0 / std::numbers::pi);
        insideHz.push_back(grid[i]);
    }
    if (wrapped.empty())
    {
        message = "The driver responses of this sum have no frequency range in common.";
        return std::nullopt;
    }
    // Only covered points are unwrapped, and k then scatters the results back onto the full grid.
    const auto unwrapped = unwrapPhaseDegrees(insideHz, wrapped, sum.latencySeconds);
    std::size_t k = 0;
    for (std::size_t i = 0; i < grid.size(); ++i)
        if (sum.inside[i])
            sum.phaseDegrees[i] = unwrapped[k++];
    return sum;
}

//==============================================================================
namespace
{
// Thrown for any invalid input. Its message becomes the error result returned to the caller.
struct RequestError
{
    std::string message;
};

// Accepts only an array of finite numbers. A non-array, a non-numeric element or a non-finite
// value throws with the caller's message.
std::vector<double> numbers(const juce::var& value, const std::string& what)
{
    const auto* array = value.getArray();
    if (array == nullptr)
        throw RequestError { what };
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(array->size()));
    for (const auto& v : *array)
    {
        if (! (v.isDouble() || v.isInt() || v.isInt64()))
            throw RequestError { what };
        const double d = static_cast<double>(v);
        if (! std::isfinite(d))
            throw RequestError { what };
        out.push_back(d);
    }
    return out;
}

// Positive and ascending (repeats allowed, as measurement files have them).
void checkFrequencies(const std::vector<double>& hz, std::size_t minimum, const std::string& what)
{
    // A minimum of 0 lets empty curves through for smoothing and group delay. The electrical
    // response asks for 1 point and a driver asks for 2, since its end slopes and segments need
    // two.
    if (hz.size() < minimum)
        throw RequestError { what };
    for (std::size_t i = 0; i < hz.size(); ++i)
        if (! (hz[i] > 0.0) || (i > 0 && hz[i] < hz[i - 1]))
            throw RequestError { what };
}

juce::var numberArray(const std::vector<double>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated(static_cast<int>(values.size()));
    for (const double v : values)
        array.add(v);
    return array;
}

juce::var errorResult(const std::string& message)
{
    // The new object is owned by the var it is wrapped in.
    auto* o = new juce::DynamicObject();
    o->setProperty("status", "error");
    o->setProperty("message", juce::String(message));
    return juce::var(o);
}

double smoothingOf(const juce::var& request)
{
    const auto& value = request["smoothing"];
    // A missing smoothing key means "none".
    const auto octaves = smoothingOctaves(value.isVoid() ? std::string("none") : value.toString().toStdString());
    if (! octaves)
        throw RequestError { "Smoothing must be none, 1/48, 1/24, 1/12, 1/6, 1/3 or 1/1." };
    return *octaves;
}

FrequencyResponse electricalOf(const juce::var& value, const std::string& id)
{
    const std::string what = "The electrical response of " + id + " is invalid.";
    FrequencyResponse r;
    r.frequenciesHz = numbers(value["frequenciesHz"], what);
    r.magnitudeDb = numbers(value["magnitudeDb"], what);
    r.phaseDegrees = numbers(value["phaseDegrees"], what);
    checkFrequencies(r.frequenciesHz, 1, what);
    if (r.magnitudeDb.size() != r.frequenciesHz.size() || r.phaseDegrees.size() != r.frequenciesHz.size())
        throw RequestError { what };
    const auto& latency = value["latencyMs"];
    // latencyMs is optional. A non-numeric or missing value leaves latencySeconds as
    // FrequencyResponse sets it, while a non-finite number gives 0.
    if (latency.isDouble() || latency.isInt() || latency.isInt64())
        r.latencySeconds = std::isfinite(static_cast<double>(latency)) ? static_cast<double>(latency) / 1000.0 : 0.0;
    return r;
}

DriverResponse driverOf(const juce::var& value, const std::string& id)
{
    const std::string what = "The driver response of " + id + " is invalid.";
    if (! value.isObject())
        throw RequestError { what };
    DriverResponse d;
    d.frequenciesHz = numbers(value["frequenciesHz"], what);
    d.magnitudeDb = numbers(value["magnitudeDb"], what);
    checkFrequencies(d.frequenciesHz, 2, what);
    if (d.magnitudeDb.size() != d.frequenciesHz.size())
        throw RequestError { what };
    const auto& phase = value["phaseDegrees"];
    // The phase is optional, but when present it must match the frequency count.
    if (! phase.isVoid() && ! phase.isUndefined())
    {
        d.phaseDegrees = numbers(phase, what);
        if (d.phaseDegrees.size() != d.frequenciesHz.size())
            throw RequestError { what };
    }
    const auto& delay = value["delayUs"];
    d.delayUs = delay.isVoid() || delay.isUndefined() ? 0.0 : static_cast<double>(delay);
    // The type is checked after the cast, so a value of the wrong type still ends in this error.
    // NaN fails the range test because the comparison is false.
    if (! (delay.isVoid() || delay.isUndefined() || delay.isDouble() || delay.isInt() || delay.isInt64())
        || ! (std::abs(d.delayUs) <= kDriverDelayLimitUs))
        throw RequestError { "The driver delay of " + id + " must be between -5000 and 5000 µs." };
    d.inverted = static_cast<bool>(value["inverted"]);
    d.minimumPhase = static_cast<bool>(value["minimumPhase"]);
    return d;
}

juce::var acoustic(const juce::var& request)
{
    const double octaves = smoothingOf(request);
    const auto* members = request["members"].getArray();
    if (members == nullptr)
        throw RequestError { "The acoustic request names no members." };

    std::vector<AcousticCurve> curves;
    juce::Array<juce::var> answers;
    // A single invalid member throws and turns the whole request into an error.
    for (const auto& member : *members)
    {
        const std::string id = member["id"].toString().toStdString();
        const auto electrical = electricalOf(member["electrical"], id);
        const auto& driverValue = member["driver"];
        std::optional<DriverResponse> driver;
        if (! driverValue.isVoid() && ! driverValue.isUndefined())
            driver = driverOf(driverValue, id);
        // curves keeps the unwrapped, unsmoothed curves, so a sum is smoothed only once, after
        // adding.
        curves.push_back(acousticResponse(electrical, driver ? &*driver : nullptr));
        auto answer = acousticOutputToVar(acousticOutput(curves.back(), octaves));
        answer.getDynamicObject()->setProperty("id", juce::String(id));
        answers.add(answer);
    }

    auto* o = new juce::DynamicObject();
    juce::var result(o);
    o->setProperty("status", "ok");
    o->setProperty("members", answers);
    // Set to an empty var first so the key exists even when no sum is made. A failed sum keeps
    // status "ok" and reports its reason in sumMessage.
    o->setProperty("sum", juce::var());
    if (static_cast<bool>(request["sum"]))
    {
        std::string message;
        if (const auto sum = sumAcousticCurves(curves, message))
            o->setProperty("sum", acousticOutputToVar(acousticOutput(*sum, octaves)));
        else
            o->setProperty("sumMessage", juce::String(message));
    }
    return result;
}
} // namespace

juce::var acousticOutputToVar(const AcousticOutput& output)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("frequenciesHz", numberArray(output.frequenciesHz));
    o->setProperty("magnitudeDb", numberArray(output.magnitudeDb));
    o->setProperty("phaseDegrees", numberArray(output.phaseDegrees));
    o->setProperty("groupDelayMs", numberArray(output.groupDelayMs));
    return juce::var(o);
}

juce::var analyzeAcousticRequest(const juce::var& request)
{
    try
    {
        if (! request.isObject())
            throw RequestError { "The acoustic request is invalid." };
        const auto kind = request["kind"].toString();
        if (kind == "acoustic")
            return acoustic(request);
        // Wrapping o in a var at once means a throw in the branches below releases it.
        auto* o = new juce::DynamicObject();
        juce::var result(o);
        if (kind == "smooth")
        {
            const std::string what = "The curve to smooth is invalid.";
            const double octaves = smoothingOf(request);
            const auto hz = numbers(request["frequenciesHz"], what);
            const auto db = numbers(request["magnitudeDb"], what);
            // Empty curves are accepted here, and smoothMagnitudeDb returns them unchanged.
            checkFrequencies(hz, 0, what);
            if (db.size() != hz.size())
                throw RequestError { what };
            o->setProperty("status", "ok");
            o->setProperty("frequenciesHz", numberArray(hz));
            o->setProperty("magnitudeDb", numberArray(smoothMagnitudeDb(hz, db, octaves)));
            return result;
        }
        if (kind == "groupDelay")
        {
            const std::string what = "The phase curve is invalid.";
            const auto hz = numbers(request["frequenciesHz"], what);
            const auto phase = numbers(request["phaseDegrees"], what);
            checkFrequencies(hz, 0, what);
            if (phase.size() != hz.size())
                throw RequestError { what };
            o->setProperty("status", "ok");
            o->setProperty("frequenciesHz", numberArray(hz));
            // The phase is unwrapped without any latency, so steps above 180° between points are
            // taken the wrong way.
            o->setProperty("groupDelayMs", numberArray(groupDelayMs(hz, unwrapPhaseDegrees(phase))));
            return result;
        }
        throw RequestError { "The acoustic request is invalid." };
    }
    catch (const RequestError& e)
    {
        return errorResult(e.message);
    }
    catch (const std::exception&)
    {
        // Any other standard exception gets a general message instead of its own text.
        return errorResult("The acoustic response could not be calculated.");
    }
}
} // namespace speaker
