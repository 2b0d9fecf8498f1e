/*
 * Measures the frequency response, impulse response and harmonic distortion of a signal path on
 * the canvas by running it offline. The Analysis class runs the steps in a fixed order: resolve
 * and order the path, prepare one OfflineProcessor per DSP block, and build a log sweep or a
 * single impulse. It then renders the path block by block while recording the target's output,
 * deconvolves that output with FFTs, samples a log-frequency grid, fits harmonics and decimates
 * the impulse. Each step reads members written by earlier steps, such as n, sweep and peak.
 * analyzerResultToVar then turns the result into a juce::var object.
 */
#include "analyzer/GraphAnalyzer.h"

#include "analyzer/AnalyzerFft.h"
#include "analyzer/AnalyzerGraph.h"
#include "analyzer/OfflineProcessor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <exception>
#include <numbers>
#include <optional>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace speaker
{
namespace
{
// Returned whenever the isCancelled callback reports true during preparation, rendering or the
// distortion fit.
constexpr const char* kCancelledMessage = "Analysis was replaced by a newer request.";
// Used for nodes that are neither Input, Output nor processor, for prepare failures with no
// message of their own, and for any exception that escapes the analysis.
constexpr const char* kNotPreparedMessage = "The selected path could not be prepared.";

using Complex = std::complex<double>;

// The request after the clamps every analysis starts with.
struct Request
{
    double fs = 48000.0;
    double duration = 1.0;
    double levelDb = -12.0;
    // Linear peak level derived from levelDb; for example, -12 dB gives 10^(-0.6), about 0.251.
    double amplitude = 0.0;
    double sweepStartHz = 20.0;
    double sweepEndHz = 20000.0;
    // True only for AnalyzerExcitation::logSweep; every other excitation is sent as a single
    // impulse.
    bool sweep = false;
};

// Non-finite input becomes 1 s, then the value is held to 0.1 to 10 s; for example, 30 s becomes
// 10 s.
double clampedDuration(double seconds) { return std::clamp(std::isfinite(seconds) ? seconds : 1.0, 0.1, 10.0); }

// Only the level gets a range here, -60 to 0 dB. The sweep bounds are only replaced when they are
// non-finite, and planSweep limits them against the sample rate.
Request clampRequest(double sampleRateHz, const GraphAnalyzerOptions& options)
{
    Request r;
    r.fs = analyzerSampleRate(sampleRateHz);
    r.duration = clampedDuration(options.durationSeconds);
    r.levelDb = std::clamp(std::isfinite(options.levelDb) ? options.levelDb : -12.0, -60.0, 0.0);
    r.amplitude = std::pow(10.0, r.levelDb / 20.0);
    r.sweepStartHz = std::isfinite(options.sweepStartHz) ? options.sweepStartHz : 20.0;
    r.sweepEndHz = std::isfinite(options.sweepEndHz) ? options.sweepEndHz : 20000.0;
    r.sweep = options.excitation == AnalyzerExcitation::logSweep;
    return r;
}

// The logarithmic sweep: frequencies, length, fade and the phase of every sample.
struct Sweep
{
    // Start and end frequency in Hz after planSweep's limits.
    double f1 = 18.0;
    double f2 = 20000.0;
    // Number of sweep samples, the first and last included; never below 2.
    std::int64_t length = 2; // Ns
    // Length of each raised-cosine ramp at the start and end of the sweep.
    std::int64_t fade = 0;   // F
    // ln(f2 / f1), the exponent that spreads the sweep from f1 to f2.
    double logRatio = 1.0;   // L
    std::vector<double> cosPhase;
    std::vector<double> sinPhase;

    // Raised-cosine fade-in over the first `fade` samples and a mirrored fade-out over the last
    // `fade` samples. It is 0 at n = 0 and at n = length - 1. For example, with fade 240, n = 120
    // gives 0.5.
    double envelope(std::int64_t n) const noexcept
    {
        if (fade <= 0)
            return 1.0;
        if (n < fade)
            return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n) / static_cast<double>(fade));
        if (n >= length - fade)
            return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(length - 1 - n) / static_cast<double>(fade));
        return 1.0;
    }
};

// f1 is at least 18 Hz and at most 0.45 fs, and f2 is at least f1 + 1 Hz and at most 0.499 fs. The
// sweep lasts ceil(fs * duration) samples but leaves a tail of max(2048, 0.1 fs) samples of the
// n-sample buffer for the response to decay. For example, at 48 kHz for 1 s with n = 65536, length
// is min(48000, 65536 - 4800) = 48000 and fade is min(6000, 240) = 240.
Sweep planSweep(const Request& r, std::int64_t n)
{
    Sweep s;
    const double fs = r.fs;
    s.f1 = r.sweepStartHz < 18.0 ? 18.0 : std::min(r.sweepStartHz, 0.45 * fs);
    s.f2 = r.sweepEndHz < s.f1 + 1.0 ? s.f1 + 1.0 : std::min(r.sweepEndHz, 0.499 * fs);
    const auto wanted = static_cast<std::int64_t>(std::ceil(fs * r.duration));
    const std::int64_t tail = std::max<std::int64_t>(2048, std::llround(0.1 * fs));
    s.length = wanted < 2 ? 2 : std::min(wanted, std::max<std::int64_t>(n - tail, 2));
    s.fade = std::min<std::int64_t>(s.length / 8, std::llround(0.005 * fs));
    s.logRatio = std::log(s.f2 / s.f1);

    const double last = static_cast<double>(s.length - 1);
    // Phase law phi(i) = 2 pi f1 T / L * (e^(L i / (Ns - 1)) - 1) with T = (Ns - 1) / fs, so the
    // instantaneous frequency rises exponentially from f1 at i = 0 to f1 * e^L = f2 at the last
    // sample.
    const double k = 2.0 * std::numbers::pi * s.f1 * (last / fs) / s.logRatio;
    s.cosPhase.resize(static_cast<size_t>(s.length));
    s.sinPhase.resize(static_cast<size_t>(s.length));
    for (std::int64_t i = 0; i < s.length; ++i)
    {
        // expm1 keeps the small phases near the start of the sweep accurate. Both cosine and sine
        // are stored because fitDistortion needs the quadrature pair.
        const double phase = k * std::expm1(s.logRatio * static_cast<double>(i) / last);
        s.cosPhase[static_cast<size_t>(i)] = std::cos(phase);
        s.sinPhase[static_cast<size_t>(i)] = std::sin(phase);
    }
    return s;
}

// Denormals would slow the decaying tails of recursive filters a hundredfold.
class ScopedFlushDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    // Saves the SSE control/status register and ORs in the mask that makes denormal results and
    // inputs read as zero. The destructor restores the saved value, so the mode lasts only for the
    // object's scope on this thread.
    ScopedFlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved); }

private:
    unsigned saved;
#else
    // On other targets the object does nothing, and denormals keep their usual cost.
    ScopedFlushDenormals() = default;
#endif
};

// Copies doubles into a juce::var array for the result object.
juce::var numbers(const std::vector<double>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated(static_cast<int>(values.size()));
    for (const double v : values)
        array.add(v);
    return array;
}

// Copies the sample indices as juce::int64 values so that large indices keep their exact value.
juce::var integers(const std::vector<std::int64_t>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated(static_cast<int>(values.size()));
    for (const auto v : values)
        array.add(static_cast<juce::int64>(v));
    return array;
}

juce::var texts(const std::vector<std::string>& values)
{
    juce::Array<juce::var> array;
    for (const auto& v : values)
        array.add(juce::String(v));
    return array;
}

// Amplitude ratio to dB. Every caller first raises the ratio to a floor (1e-12 gives -240 dB, 1e-9
// gives -180 dB), so log10 never sees zero.
double toDb(double ratio) { return 20.0 * std::log10(ratio); }

bool isInput(const CanvasNodeSettings& n) { return n.kind == static_cast<int>(CanvasNodeKind::input); }
bool isOutput(const CanvasNodeSettings& n) { return n.kind == static_cast<int>(CanvasNodeKind::output); }

// A channel index outside the configured input count, itself capped at kMaxInputs, gives unity
// gain. Otherwise the channel's volumeDb becomes linear; for example, -6 dB gives about 0.501.
double inputGain(const AppSettings& p, const CanvasNodeSettings& n)
{
    if (n.channelIndex < 0 || n.channelIndex >= std::min(p.inputCount, kMaxInputs))
        return 1.0;
    return std::pow(10.0, p.inputs[static_cast<size_t>(n.channelIndex)].volumeDb / 20.0);
}

// Same rule as inputGain, for output channels and kMaxOutputs.
double outputGain(const AppSettings& p, const CanvasNodeSettings& n)
{
    if (n.channelIndex < 0 || n.channelIndex >= std::min(p.outputCount, kMaxOutputs))
        return 1.0;
    return std::pow(10.0, p.outputs[static_cast<size_t>(n.channelIndex)].volumeDb / 20.0);
}

// One fitted point of the distortion grid.
struct DistortionPoint
{
    // Amplitude of the fitted component that follows the sweep itself.
    double fundamental = 0.0;
    // Indexed directly by the harmonic number k, so slots 0 and 1 are never written and stay 0.
    std::array<double, 6> harmonics {}; // index k = 2 ... 5
};

// Weighted least-squares fit over the response window [start, end). It first fits DC plus the
// sweep's own cosine and sine, taken at sample n - latency. It then fits each harmonic 2 to 5
// separately against what is left. A window shorter than 16 samples, or a singular first fit,
// returns all zeros.
DistortionPoint fitDistortion(const double* y, std::int64_t start, std::int64_t end, std::int64_t latency,
                              const Sweep& sweep)
{
    DistortionPoint point;
    const std::int64_t m = end - start;
    if (m < 16)
        return point;

    // Hann weights by rotation: w(v) = 0.5 - 0.5 cos(2 pi v / (m - 1)).
    const double step = 2.0 * std::numbers::pi / static_cast<double>(m - 1);
    // The Hann weight comes from turning a unit complex number by one step per sample instead of
    // calling cos for each sample; turn.real() is then cos(2 pi v / (m - 1)).
    const Complex rotation(std::cos(step), std::sin(step));
    auto basis = [&](std::int64_t n, double& e, double& c, double& s) {
        // Samples before the latency or past the end of the sweep map to the sweep's first or last
        // sample, which keeps the table index in range.
        const std::int64_t k = std::clamp<std::int64_t>(n - latency, 0, sweep.length - 1);
        e = sweep.envelope(k);
        c = sweep.cosPhase[static_cast<size_t>(k)];
        s = sweep.sinPhase[static_cast<size_t>(k)];
    };

    // Normal equations of the 3-term fit. Only the upper triangle is accumulated and then mirrored
    // into the lower triangle below.
    std::array<std::array<double, 3>, 3> normal {};
    std::array<double, 3> rhs {};
    Complex turn(1.0, 0.0);
    for (std::int64_t v = 0; v < m; ++v, turn *= rotation)
    {
        const double w = 0.5 - 0.5 * turn.real();
        double e, c, s;
        basis(start + v, e, c, s);
        // Basis: constant offset, envelope times cosine, envelope times sine of the sweep phase.
        const double g[3] = { 1.0, e * c, e * s };
        const double target = y[start + v];
        for (int i = 0; i < 3; ++i)
        {
            rhs[static_cast<size_t>(i)] += w * g[i] * target;
            for (int j = i; j < 3; ++j)
                normal[static_cast<size_t>(i)][static_cast<size_t>(j)] += w * g[i] * g[j];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j)
            normal[static_cast<size_t>(i)][static_cast<size_t>(j)] = normal[static_cast<size_t>(j)][static_cast<size_t>(i)];

    std::array<double, 3> fit {};
    if (! solveThreeByThree(normal, rhs, fit))
        return point;
    // The fundamental's amplitude is the length of the fitted cosine/sine pair, whatever its
    // phase.
    point.fundamental = std::hypot(fit[1], fit[2]);

    // Harmonic k against e^k cos(k phi) and e^k sin(k phi): the powers of e e^(i phi).
    std::array<double, 6> scc {}, sss {}, scs {}, src {}, srs {};
    turn = Complex(1.0, 0.0);
    for (std::int64_t v = 0; v < m; ++v, turn *= rotation)
    {
        const double w = 0.5 - 0.5 * turn.real();
        double e, c, s;
        basis(start + v, e, c, s);
        // Residual after removing DC and the fundamental; each harmonic is fitted to this, not
        // jointly with the other harmonics.
        const double r = y[start + v] - fit[0] - fit[1] * e * c - fit[2] * e * s;
        const Complex z(e * c, e * s);
        Complex power = z;
        for (size_t k = 2; k <= 5; ++k)
        {
            // power becomes z^k = e^k (cos k phi + i sin k phi), so its real and imaginary parts
            // are the k-th harmonic basis pair.
            power *= z;
            const double bc = power.real(), bs = power.imag();
            scc[k] += w * bc * bc;
            sss[k] += w * bs * bs;
            scs[k] += w * bc * bs;
            src[k] += w * r * bc;
            srs[k] += w * r * bs;
        }
    }
    for (size_t k = 2; k <= 5; ++k)
    {
        // Cramer's rule on the 2x2 system [[scc, scs], [scs, sss]]. The negated comparison also
        // skips a NaN determinant, and the harmonic then stays 0.
        const double det = scc[k] * sss[k] - scs[k] * scs[k];
        if (! (std::abs(det) >= 1e-18))
            continue;
        const double bk = (src[k] * sss[k] - srs[k] * scs[k]) / det;
        const double dk = (srs[k] * scc[k] - src[k] * scs[k]) / det;
        // A non-finite coefficient leaves this harmonic at 0 rather than poisoning the THD sum.
        if (std::isfinite(bk) && std::isfinite(dk))
            point.harmonics[k] = std::hypot(bk, dk);
    }
    return point;
}

// One analysis, as named steps over shared state: resolving the path,
// preparing its processors, the excitation, the offline run, deconvolution,
// the response grid, distortion and the decimated impulse. A step that ends the
// analysis early returns the result to give.
class Analysis
{
public:
    Analysis(const AppSettings& p, const std::string& id, bool path, double rate, const GraphAnalyzerOptions& o,
             const std::function<bool()>& cancel)
        : project(p), targetId(id), includePath(path), options(o), isCancelled(cancel), request(clampRequest(rate, o))
    {
    }

    // Runs every step in order and returns either the first early result or the filled result.
    AnalyzerResult run();

private:
    using Outcome = std::optional<AnalyzerResult>;

    Outcome resolvePath();
    Outcome prepareProcessors();
    void buildExcitation();
    Outcome runOffline();
    void renderBlock(const float* excitation, unsigned len);
    void deconvolve();
    void findMainPeak();
    void computeResponseGrid();
    Outcome measureDistortion();
    void decimateImpulse();
    void describe();

    // An empty callback means the analysis is never cancelled.
    bool cancelled() const { return isCancelled && isCancelled(); }
    // With no excitationInputIds, every Input node is excited; otherwise only the Inputs whose ids
    // are listed.
    bool excited(const CanvasNodeSettings& node) const
    {
        const auto& ids = options.excitationInputIds;
        return isInput(node) && (ids.empty() || std::find(ids.begin(), ids.end(), node.id) != ids.end());
    }
    // A negative node index (no source) gives -1, and so does a node outside the analysed path,
    // because slotOf holds -1 for those nodes.
    int slot(int nodeIndex) const { return nodeIndex >= 0 ? slotOf[static_cast<size_t>(nodeIndex)] : -1; }
    static AnalyzerResult finished(AnalyzerStatus status, const std::string& message)
    {
        AnalyzerResult r;
        r.status = status;
        r.message = message;
        return r;
    }
    static AnalyzerResult error(const std::string& message) { return finished(AnalyzerStatus::error, message); }
    static AnalyzerResult cancelledResult() { return finished(AnalyzerStatus::cancelled, kCancelledMessage); }

    // Held by reference, so every argument must outlive the object; runCanvasGraphAnalysis only
    // uses it as a temporary within one call.
    const AppSettings& project;
    const std::string& targetId;
    const bool includePath;
    const GraphAnalyzerOptions& options;
    const std::function<bool()>& isCancelled;
    const Request request;

    // Filled step by step; describe sets status ok last.
    AnalyzerResult result;

    // The analysed path, in execution order, and each node's place in it.
    AnalyzerGraph graph;
    // Node indices of the analysed set in execution order, so every source comes before its
    // consumers.
    std::vector<int> order;
    // For each project node, its position in order, or -1 when it is not analysed.
    std::vector<int> slotOf;
    // First excited Input on the path, or the first node in order when the path has none.
    int sourceNode = 0;
    // One entry per slot, engaged only for DSP blocks.
    std::vector<std::optional<OfflineProcessor>> processors;

    // Excitation, response and their spectra.
    std::int64_t n = 0;
    int fftOrder = 0;
    std::vector<float> x;
    // Engaged only for a log sweep; computeResponseGrid, measureDistortion and describe check or
    // rely on this.
    std::optional<Sweep> sweep;
    // One buffer of kAnalyzerBlockSize samples per slot, overwritten on every rendered block.
    std::vector<std::vector<float>> buffers;
    std::vector<double> gains;
    AnalyzerFftBuffer<double> y;
    // Samples actually rendered; an impulse run can stop before n.
    std::int64_t processed = 0;
    AnalyzerFftBuffer<Complex> spectrum;
    AnalyzerFftBuffer<double> impulse;
    // Index and signed value of the largest impulse sample in the causal search range; the
    // distortion windows and the shown impulse are placed relative to it.
    std::int64_t peak = 0;
    double peakValue = 0.0;
};

// The steps must stay in this order. deconvolve reads y, findMainPeak reads impulse, the grid and
// distortion steps need peak, and describe reads impulseLengthSamples from decimateImpulse.
AnalyzerResult Analysis::run()
{
    if (auto stop = resolvePath())
        return std::move(*stop);
    if (auto stop = prepareProcessors())
        return std::move(*stop);
    buildExcitation();
    if (auto stop = runOffline())
        return std::move(*stop);
    deconvolve();
    findMainPeak();
    computeResponseGrid();
    if (auto stop = measureDistortion())
        return std::move(*stop);
    decimateImpulse();
    describe();
    return std::move(result);
}

// Fails with a message for the user when the target is missing, the path is empty, has a loop, or
// has none of the listed Inputs. Otherwise it fills graph and order and picks sourceNode.
Analysis::Outcome Analysis::resolvePath()
{
    if (project.nodes.empty())
        return finished(AnalyzerStatus::empty, "Add and connect DSP Blocks before opening Analyzer.");

    graph = resolveAnalyzerGraph(project, targetId, includePath);
    if (graph.target < 0)
        return error("The selected analysis target no longer exists.");
    const auto& targetNode = project.nodes[static_cast<size_t>(graph.target)];
    // A Block analysis needs a DSP block as target; an Input has nothing to process.
    if (! includePath && isInput(targetNode))
        return error("Select a DSP Block for Block analysis.");
    // In Path mode an Output with no first source has no signal to measure.
    if (includePath && isOutput(targetNode) && graph.sourceA[static_cast<size_t>(graph.target)] < 0)
        return error("Connect an Input or DSP Block to this Output before analyzing it.");
    if (graph.analysedSet.empty())
        return error("No analyzable signal path reaches the selected target.");

    if (! orderAnalysedSet(graph, order))
        return error("The selected signal graph contains a loop.");

    // Only checked when Inputs were listed; with no list, every Input counts as excited.
    if (! options.excitationInputIds.empty()
        && std::none_of(order.begin(), order.end(), [&](int i) { return excited(project.nodes[static_cast<size_t>(i)]); }))
        return error("Select at least one Input on this signal path.");

    // The fallback when no Input on the path is excited, for example a path that starts at a DSP
    // block.
    sourceNode = order.front();
    for (const int i : order)
        if (excited(project.nodes[static_cast<size_t>(i)]))
        {
            sourceNode = i;
            break;
        }
    return std::nullopt;
}

// Maps nodes to slots, records the path entries for display and builds each block's processor at
// the analysis rate. It stops at the first block that cannot be prepared, keeping that processor's
// own message when there is one.
Analysis::Outcome Analysis::prepareProcessors()
{
    slotOf.assign(project.nodes.size(), -1);
    for (size_t s = 0; s < order.size(); ++s)
        slotOf[static_cast<size_t>(order[s])] = static_cast<int>(s);

    processors.resize(order.size());
    for (size_t s = 0; s < order.size(); ++s)
    {
        const auto& node = project.nodes[static_cast<size_t>(order[s])];
        const bool block = ! isInput(node) && ! isOutput(node);
        // Every slot gets a path entry, Inputs and Outputs included; only blocks can be reported
        // as bypassed.
        result.path.push_back({ node.id, nodeLabel(node), isInput(node) ? "Input" : (isOutput(node) ? "Output" : "Block"),
                                block && node.processor.bypassed });
        if (! block)
            continue;
        if (node.kind != static_cast<int>(CanvasNodeKind::processor))
            return error(kNotPreparedMessage);

        processors[s].emplace(node.processor, request.fs);
        std::string message;
        bool ok = false;
        // prepare may throw, so an exception's text becomes the error message instead of ending
        // the analysis.
        try
        {
            ok = processors[s]->prepare(message);
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        catch (...)
        {
            message = kNotPreparedMessage;
        }
        if (! ok)
            return error(message.empty() ? std::string(kNotPreparedMessage) : message);
    }
    // Cancellation is checked only once, after every processor has been prepared.
    if (cancelled())
        return cancelledResult();
    return std::nullopt;
}

// n comes from analyzerFftSize with the same clamps as the request, and since n is a power of two,
// the rounded log2 is exact. Samples past the sweep, or past the first impulse sample, stay zero
// and give the response room to decay.
void Analysis::buildExcitation()
{
    n = analyzerFftSize(request.fs, request.duration, options.excitation);
    fftOrder = static_cast<int>(std::lround(std::log2(static_cast<double>(n))));
    x.assign(static_cast<size_t>(n), 0.0f);
    if (request.sweep)
    {
        sweep = planSweep(request, n);
        for (std::int64_t i = 0; i < sweep->length; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(request.amplitude * sweep->envelope(i)
                                                           * sweep->sinPhase[static_cast<size_t>(i)]);
    }
    else
    {
        // Impulse excitation: one sample at the chosen amplitude, then silence.
        x[0] = static_cast<float>(request.amplitude);
    }
}

// The path in blocks until the response has been recorded (an impulse stops
// once the response has decayed), then the check for a non-finite response.
Analysis::Outcome Analysis::runOffline()
{
    // Input and Output nodes get their channel volume; blocks start at unity because their
    // processors apply their own gains.
    buffers.assign(order.size(), std::vector<float>(kAnalyzerBlockSize, 0.0f));
    gains.assign(order.size(), 1.0);
    for (size_t s = 0; s < order.size(); ++s)
    {
        const auto& node = project.nodes[static_cast<size_t>(order[s])];
        gains[s] = isInput(node) ? inputGain(project, node) : (isOutput(node) ? outputGain(project, node) : 1.0);
    }
    const int targetSlot = slotOf[static_cast<size_t>(graph.target)];

    y.resize(static_cast<size_t>(n));
    processed = 0;
    {
        // The denormal mode covers only rendering; the FFT steps run with the default mode.
        const ScopedFlushDenormals noDenormals;
        double runningPeak = 0.0;
        int quietBlocks = 0;
        for (std::int64_t pos = 0; pos < n; pos += kAnalyzerBlockSize)
        {
            if (cancelled())
                return cancelledResult();
            // The last block may be shorter than kAnalyzerBlockSize when n is not a multiple of
            // it.
            const auto len = static_cast<unsigned>(std::min<std::int64_t>(kAnalyzerBlockSize, n - pos));
            renderBlock(x.data() + pos, len);

            const float* response = buffers[static_cast<size_t>(targetSlot)].data();
            double blockPeak = 0.0;
            for (unsigned i = 0; i < len; ++i)
            {
                y[static_cast<size_t>(pos + i)] = response[i];
                blockPeak = std::max(blockPeak, std::abs(static_cast<double>(response[i])));
            }
            processed = pos + len;

            // Impulse runs stop after 8 consecutive blocks whose peak is at most max(running peak
            // * 1e-7, 1e-12). For example, with a running peak of 0.25 the threshold is 2.5e-8.
            // Counting starts only after a non-zero output, and a sweep always renders all n
            // samples.
            if (! request.sweep)
            {
                runningPeak = std::max(runningPeak, blockPeak);
                if (runningPeak > 0.0)
                {
                    quietBlocks = blockPeak <= std::max(runningPeak * 1e-7, 1e-12) ? quietBlocks + 1 : 0;
                    if (quietBlocks >= 8)
                        break;
                }
            }
        }
    }

    // Only the rendered samples are checked.
    for (std::int64_t i = 0; i < processed; ++i)
        if (! std::isfinite(y[static_cast<size_t>(i)]))
            return error("The selected path produced a non-finite response.");
    return std::nullopt;
}

// Renders one block through every slot in order, so each node reads the current block of its
// sources.
void Analysis::renderBlock(const float* excitation, unsigned len)
{
    for (size_t s = 0; s < order.size(); ++s)
    {
        const int nodeIndex = order[s];
        const auto& node = project.nodes[static_cast<size_t>(nodeIndex)];
        float* out = buffers[s].data();
        const bool isTarget = nodeIndex == graph.target;
        // A source inside the analysed set, else the excitation for the target of a Block analysis.
        auto operand = [&](int source) -> const float* {
            if (const int src = slot(source); src >= 0)
                return buffers[static_cast<size_t>(src)].data();
            return ! includePath && isTarget ? excitation : nullptr;
        };

        // Inputs send the excitation scaled by their channel gain only when excited; otherwise
        // they send silence.
        if (isInput(node))
        {
            if (excited(node))
            {
                const auto g = static_cast<float>(gains[s]);
                for (unsigned i = 0; i < len; ++i)
                    out[i] = excitation[i] * g;
            }
            else
                std::fill(out, out + len, 0.0f);
            continue;
        }

        const float* a = operand(graph.sourceA[static_cast<size_t>(nodeIndex)]);
        // Math blocks take two operands, either of which may be nullptr, and write straight into
        // out.
        if (processors[s] && isMathBlock(node))
        {
            const float* b = operand(graph.sourceB[static_cast<size_t>(nodeIndex)]);
            processors[s]->process(a, b, out, len);
            continue;
        }
        // Other nodes copy their first operand, or silence, and process it in place. Nodes without
        // a processor, such as Outputs, only apply their gain.
        if (a != nullptr)
            std::copy(a, a + len, out);
        else
            std::fill(out, out + len, 0.0f);
        if (processors[s])
            processors[s]->process(out, len);
        else if (gains[s] != 1.0)
        {
            const auto g = static_cast<float>(gains[s]);
            for (unsigned i = 0; i < len; ++i)
                out[i] *= g;
        }
    }
}

// The spectrum and the impulse response: a sweep's response divided by the
// sweep's spectrum, an impulse's response divided by the level sent.
void Analysis::deconvolve()
{
    // For a sweep, the spectrum becomes Y conj(X) / (|X|^2 + epsilon) and its inverse FFT becomes
    // the impulse. For an impulse, the recording divided by the sent level is the impulse and its
    // forward FFT is the spectrum.
    const auto& fft = analyzerFft(fftOrder);
    const size_t bins = fft.numBins();
    spectrum.resize(bins);
    impulse.resize(static_cast<size_t>(n));
    if (request.sweep)
    {
        AnalyzerFftBuffer<double> xd(static_cast<size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            xd[static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
        AnalyzerFftBuffer<Complex> xs(bins);
        fft.forward(xd.data(), xs.data());
        fft.forward(y.data(), spectrum.data());
        double maxPower = 0.0;
        for (size_t k = 0; k < bins; ++k)
            maxPower = std::max(maxPower, std::norm(xs[k]));
        // Epsilon sits 120 dB below the strongest excitation bin; for example, a max power of 1e6
        // gives 1e-6. Bins where the sweep has almost no energy, outside f1 to f2, then come out
        // near zero instead of blowing up.
        const double epsilon = std::max(1e-12 * maxPower, 1e-20);
        for (size_t k = 0; k < bins; ++k)
            spectrum[k] = spectrum[k] * std::conj(xs[k]) / (std::norm(xs[k]) + epsilon);
        // The inverse consumes its input; xs serves as the scratch copy.
        std::copy(spectrum.data(), spectrum.data() + bins, xs.data());
        fft.inverse(xs.data(), impulse.data());
    }
    else
    {
        // Divide by the level actually sent, the float nearest to A.
        const double sent = x[0];
        for (std::int64_t i = 0; i < n; ++i)
            impulse[static_cast<size_t>(i)] = y[static_cast<size_t>(i)] / sent;
        fft.forward(impulse.data(), spectrum.data());
    }
}

// Main peak: over the causal start of a deconvolved response, where the
// harmonics' images (at negative times) cannot win.
void Analysis::findMainPeak()
{
    // For a sweep, the search covers 2048 samples when n < 16392, else n / 8, and never more than
    // n; for example, n = 65536 searches 8192 samples. An impulse searches all n. Ties keep the
    // earliest sample.
    const std::int64_t searchLength = request.sweep ? std::min<std::int64_t>(n, n < 16392 ? 2048 : n / 8) : n;
    peak = 0;
    for (std::int64_t i = 1; i < searchLength; ++i)
        if (std::abs(impulse[static_cast<size_t>(i)]) > std::abs(impulse[static_cast<size_t>(peak)]))
            peak = i;
    peakValue = impulse[static_cast<size_t>(peak)];
}

// Between two bins the main peak's delay turns the phase by 2 pi peak / N,
// which a straight complex interpolation would read as a dip in magnitude; it
// is taken out before interpolating and put back exactly.
void Analysis::computeResponseGrid()
{
    // Samples the spectrum at kAnalyzerGridPoints log-spaced frequencies from fLo to fHi. Each
    // value is interpolated linearly between bins k and k + 1, with the main peak's delay removed
    // and reapplied at the fractional bin.
    const double fs = request.fs;
    const double fLo = request.sweep ? sweep->f1 : 18.0;
    // Without a sweep, the grid spans 18 Hz to min(0.499 fs, 22 kHz).
    const double fHi = request.sweep ? sweep->f2 : std::min(0.499 * fs, 22000.0);
    const double delayTurn = -2.0 * std::numbers::pi * static_cast<double>(peak) / static_cast<double>(n);
    result.frequenciesHz.resize(kAnalyzerGridPoints);
    result.magnitudeDb.resize(kAnalyzerGridPoints);
    result.phaseDegrees.resize(kAnalyzerGridPoints);
    for (int i = 0; i < kAnalyzerGridPoints; ++i)
    {
        const double f = fLo * std::pow(fHi / fLo, static_cast<double>(i) / (kAnalyzerGridPoints - 1));
        // Fractional bin of f; for example, 1000 Hz at 48 kHz with n = 65536 gives p = 1365.33, so
        // k = 1365 and t = 0.333.
        const double p = f * static_cast<double>(n) / fs;
        // The clamp keeps k at most n / 2 - 1, so bin k + 1 is at most the Nyquist bin n / 2.
        const auto k = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(p)), 0, n / 2 - 1);
        const double t = p - static_cast<double>(k);
        const Complex h0 = spectrum[static_cast<size_t>(k)] * std::polar(1.0, -delayTurn * static_cast<double>(k));
        const Complex h1 = spectrum[static_cast<size_t>(k + 1)] * std::polar(1.0, -delayTurn * static_cast<double>(k + 1));
        const Complex h = (h0 + (h1 - h0) * t) * std::polar(1.0, delayTurn * p);
        result.frequenciesHz[static_cast<size_t>(i)] = f;
        // The magnitude floor of 1e-12 shows empty bins as -240 dB instead of minus infinity.
        result.magnitudeDb[static_cast<size_t>(i)] = toDb(std::max(std::abs(h), 1e-12));
        result.phaseDegrees[static_cast<size_t>(i)] = std::atan2(h.imag(), h.real()) * 180.0 / std::numbers::pi;
    }
}

// Harmonic distortion from the raw response of a sweep.
Analysis::Outcome Analysis::measureDistortion()
{
    // No sweep or a trivial sweep leaves every distortion list empty.
    if (! sweep || sweep->length <= 2)
        return std::nullopt;
    const double fs = request.fs;
    // The highest analysed frequency is at most 0.2495 fs, so its second harmonic stays below
    // 0.499 fs, and it never goes past f2.
    const double ratio = std::min(0.5 * 0.499 * fs, sweep->f2) / sweep->f1;
    // Window bounds of 15 ms and 200 ms in samples.
    const std::int64_t qMin = std::llround(0.015 * fs), qMax = std::llround(0.2 * fs);
    for (int j = 0; j < kAnalyzerDistortionPoints; ++j)
    {
        // Cancellation is polled every 16 points because each fit runs over up to 0.2 fs samples.
        if (j % 16 == 0 && cancelled())
            return cancelledResult();
        const double f = sweep->f1 * std::pow(ratio, static_cast<double>(j) / (kAnalyzerDistortionPoints - 1));
        // Where the sweep passes f, counted from the start of the sweep, then delayed by the path.
        const auto offset = std::clamp<std::int64_t>(
            std::llround(std::log(f / sweep->f1) / sweep->logRatio * static_cast<double>(sweep->length - 1)), 0,
            sweep->length - 1);
        const std::int64_t centre = peak + offset;
        // About 8 periods of f, held between 15 and 200 ms and then halved. At 48 kHz, 1000 Hz
        // gives 384 samples, raised to 720, so half is 360; 20 Hz gives 19200 samples, cut to
        // 9600, so half is 4800.
        const std::int64_t half = std::clamp<std::int64_t>(std::llround(8.0 * fs / f), qMin, qMax) / 2;
        // The window is kept inside the delayed sweep response [peak, peak + length) and inside
        // the buffer.
        const std::int64_t start = std::max(centre - half, peak);
        const std::int64_t end = std::min({ centre + half, peak + sweep->length, n });
        const auto point = fitDistortion(y.data(), start, end, peak, *sweep);

        result.distortionFrequenciesHz.push_back(f);
        // H3 values and their frequencies are listed only where 3f is below 0.499 fs, so the two
        // H3 lists always have the same length.
        const bool withH3 = 3.0 * f < 0.499 * fs;
        if (withH3)
            result.h3FrequenciesHz.push_back(f);
        // A vanishing fundamental makes the ratios meaningless, so every list gets the -180 dB
        // floor for this point.
        if (point.fundamental <= 1e-10)
        {
            result.thdDb.push_back(-180.0);
            result.h2Db.push_back(-180.0);
            if (withH3)
                result.h3Db.push_back(-180.0);
            continue;
        }
        double sum = 0.0;
        // THD counts only the harmonics 2 to 5 that lie below 0.499 fs, relative to the
        // fundamental, with a floor of 1e-9 (-180 dB).
        for (size_t k = 2; k <= 5; ++k)
            if (static_cast<double>(k) * f < 0.499 * fs)
                sum += point.harmonics[k] * point.harmonics[k];
        result.thdDb.push_back(toDb(std::max(std::sqrt(sum) / point.fundamental, 1e-9)));
        result.h2Db.push_back(toDb(std::max(point.harmonics[2] / point.fundamental, 1e-9)));
        if (withH3)
            result.h3Db.push_back(toDb(std::max(point.harmonics[3] / point.fundamental, 1e-9)));
    }
    return std::nullopt;
}

// The largest sample of each of at most 1600 spans of the shown impulse.
void Analysis::decimateImpulse()
{
    const double fs = request.fs;
    // A sample is significant when it is at least 100 dB below the peak magnitude, or above 1e-9
    // when that floor is larger.
    const double threshold = std::max(1e-5 * std::abs(peakValue), 1e-9);
    std::int64_t lastSignificant = peak;
    for (std::int64_t i = n - 1; i > peak; --i)
        if (std::abs(impulse[static_cast<size_t>(i)]) >= threshold)
        {
            lastSignificant = i;
            break;
        }
    // Shows at least 20 ms and otherwise ends 5 ms past the last significant sample, within 1 to n
    // samples. For example, at 48 kHz with the last significant sample at 3000, shown = max(960,
    // 3241) = 3241.
    const std::int64_t shown = std::clamp<std::int64_t>(
        std::max<std::int64_t>(std::llround(0.02 * fs), lastSignificant + std::llround(0.005 * fs) + 1), 1, n);
    const std::int64_t points = std::min<std::int64_t>(shown, kAnalyzerImpulsePoints);
    result.impulseSamples.reserve(static_cast<size_t>(points));
    result.impulseValues.reserve(static_cast<size_t>(points));
    for (std::int64_t j = 0; j < points; ++j)
    {
        // Span j covers [shown * j / points, shown * (j + 1) / points) and always holds at least
        // one sample. The kept sample is the one of largest magnitude, with its sign.
        const std::int64_t from = shown * j / points;
        const std::int64_t to = std::max(shown * (j + 1) / points, from + 1);
        std::int64_t best = from;
        for (std::int64_t i = from + 1; i < to; ++i)
            if (std::abs(impulse[static_cast<size_t>(i)]) > std::abs(impulse[static_cast<size_t>(best)]))
                best = i;
        result.impulseSamples.push_back(best);
        result.impulseValues.push_back(impulse[static_cast<size_t>(best)]);
    }
    result.impulseLengthSamples = shown;
}

// What was analysed and how.
void Analysis::describe()
{
    const double fs = request.fs;
    const auto& source = project.nodes[static_cast<size_t>(sourceNode)];
    const auto& targetNode = project.nodes[static_cast<size_t>(graph.target)];
    const bool sourceIsBlock = ! isInput(source) && ! isOutput(source);
    result.status = AnalyzerStatus::ok;
    result.pathMode = includePath;
    result.sampleRateHz = fs;
    result.fftSize = static_cast<int>(n);
    result.excitation = request.sweep ? AnalyzerExcitation::logSweep : AnalyzerExcitation::impulse;
    // A sweep reports its actual length minus one sample over fs; an impulse reports the clamped
    // requested duration, even when rendering stopped early.
    result.analysisDurationSeconds = request.sweep ? static_cast<double>(sweep->length - 1) / fs : request.duration;
    result.levelDb = request.levelDb;
    if (sweep)
    {
        result.sweepStartHz = sweep->f1;
        result.sweepEndHz = sweep->f2;
    }
    result.sourceId = source.id;
    // Block mode always reads "Block Input"; a path that starts at a DSP block reads "Path Input";
    // otherwise the source Input's own label is used.
    result.sourceLabel = ! includePath ? std::string("Block Input") : (sourceIsBlock ? std::string("Path Input") : nodeLabel(source));
    result.targetId = targetNode.id;
    result.targetLabel = nodeLabel(targetNode);
    result.excitationInputIds = options.excitationInputIds;
    result.processedSamples = processed;
    result.peakSample = peak;
    result.peakValue = peakValue;
    // Length of the shown impulse; for example, 3241 samples at 48 kHz gives about 67.5 ms.
    result.durationMs = static_cast<double>(result.impulseLengthSamples) * 1000.0 / fs;
}
} // namespace

// A requested rate that supportedDeviceRate maps to 0 falls back to 48 kHz.
double analyzerSampleRate(double requestedHz)
{
    const int rate = supportedDeviceRate(requestedHz);
    return rate != 0 ? rate : 48000.0;
}

// Doubles from 2^kAnalyzerFftMinOrder until the size covers the clamped duration, plus the sweep
// tail, or reaches 2^kAnalyzerFftMaxOrder. For example, a 1 s sweep at 48 kHz needs 48000 + 4800 =
// 52800 samples and gets 65536 when the order bounds allow it.
int analyzerFftSize(double sampleRateHz, double durationSeconds, AnalyzerExcitation excitation)
{
    const double fs = analyzerSampleRate(sampleRateHz);
    auto needed = static_cast<std::int64_t>(std::ceil(clampedDuration(durationSeconds) * fs));
    if (excitation == AnalyzerExcitation::logSweep)
        needed += std::max<std::int64_t>(2048, static_cast<std::int64_t>(std::ceil(0.1 * fs)));
    std::int64_t n = std::int64_t { 1 } << kAnalyzerFftMinOrder;
    while (n < needed && n < (std::int64_t { 1 } << kAnalyzerFftMaxOrder))
        n *= 2;
    return static_cast<int>(n);
}

// Gaussian elimination with partial pivoting on the augmented 3x4 matrix, then back substitution.
// It returns false when a pivot is below 1e-18 or NaN, or when any unknown comes out non-finite;
// `solution` may then be partly written.
bool solveThreeByThree(const std::array<std::array<double, 3>, 3>& matrix, const std::array<double, 3>& rhs,
                       std::array<double, 3>& solution)
{
    double a[3][4];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            a[i][j] = matrix[static_cast<size_t>(i)][static_cast<size_t>(j)];
        a[i][3] = rhs[static_cast<size_t>(i)];
    }
    for (int col = 0; col < 3; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        // The negated comparison also rejects a NaN pivot.
        if (! (std::abs(a[pivot][col]) >= 1e-18))
            return false;
        if (pivot != col)
            for (int j = 0; j < 4; ++j)
                std::swap(a[col][j], a[pivot][j]);
        for (int r = col + 1; r < 3; ++r)
        {
            const double factor = a[r][col] / a[col][col];
            for (int j = col; j < 4; ++j)
                a[r][j] -= factor * a[col][j];
        }
    }
    // Back substitution from the last row up; each unknown uses the ones already solved below it.
    for (int i = 2; i >= 0; --i)
    {
        double v = a[i][3];
        for (int j = i + 1; j < 3; ++j)
            v -= a[i][j] * solution[static_cast<size_t>(j)];
        v /= a[i][i];
        if (! std::isfinite(v))
            return false;
        solution[static_cast<size_t>(i)] = v;
    }
    return true;
}

// The var takes ownership of the new DynamicObject, so nothing has to delete it.
juce::var resultWithStatus(const std::string& status, const std::string& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("status", juce::String(status));
    object->setProperty("message", juce::String(message));
    return juce::var(object);
}

// Inputs and Outputs are numbered from 1; processor nodes are named after their processor kind.
std::string nodeLabel(const CanvasNodeSettings& node)
{
    if (node.kind == static_cast<int>(CanvasNodeKind::input))
        return "Input " + std::to_string(node.channelIndex + 1);
    if (node.kind == static_cast<int>(CanvasNodeKind::output))
        return "Output " + std::to_string(node.channelIndex + 1);
    return processingModuleKindName(node.processor.kind);
}

// Any exception escaping the analysis becomes an error result with kNotPreparedMessage instead of
// propagating to the caller.
AnalyzerResult runCanvasGraphAnalysis(const AppSettings& project, const std::string& targetId, bool includePath,
                                      double sampleRateHz, const GraphAnalyzerOptions& options,
                                      const std::function<bool()>& isCancelled)
{
    try
    {
        return Analysis(project, targetId, includePath, sampleRateHz, options, isCancelled).run();
    }
    catch (...)
    {
        // Memory for the longest analyses is the one thing that can run out here.
        AnalyzerResult failed;
        failed.status = AnalyzerStatus::error;
        failed.message = kNotPreparedMessage;
        return failed;
    }
}

// An enum value outside the four handled cases reads as "error".
const char* analyzerStatusName(AnalyzerStatus status)
{
    switch (status)
    {
        case AnalyzerStatus::ok: return "ok";
        case AnalyzerStatus::error: return "error";
        case AnalyzerStatus::empty: return "empty";
        case AnalyzerStatus::cancelled: return "cancelled";
    }
    return "error";
}

// Results that are not ok carry only status and message. The sweep bounds are written only for
// sweep results, and every list becomes a var array.
juce::var analyzerResultToVar(const AnalyzerResult& r)
{
    if (r.status != AnalyzerStatus::ok)
        return resultWithStatus(analyzerStatusName(r.status), r.message);
    const bool sweep = r.excitation == AnalyzerExcitation::logSweep;
    juce::Array<juce::var> path;
    for (const auto& entry : r.path)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("id", juce::String(entry.id));
        o->setProperty("label", juce::String(entry.label));
        o->setProperty("type", juce::String(entry.type));
        o->setProperty("bypassed", entry.bypassed);
        path.add(juce::var(o));
    }
    auto* result = new juce::DynamicObject();
    // From here the holder owns the object, and it is what gets returned.
    juce::var holder(result);
    result->setProperty("status", "ok");
    result->setProperty("message", juce::String(r.message));
    result->setProperty("mode", r.pathMode ? "path" : "block");
    result->setProperty("sampleRateHz", r.sampleRateHz);
    result->setProperty("fftSize", r.fftSize);
    result->setProperty("excitation", sweep ? "logSweep" : "impulse");
    result->setProperty("analysisDurationSeconds", r.analysisDurationSeconds);
    result->setProperty("levelDb", r.levelDb);
    if (sweep)
    {
        result->setProperty("sweepStartHz", r.sweepStartHz);
        result->setProperty("sweepEndHz", r.sweepEndHz);
    }
    result->setProperty("sourceId", juce::String(r.sourceId));
    result->setProperty("sourceLabel", juce::String(r.sourceLabel));
    result->setProperty("targetId", juce::String(r.targetId));
    result->setProperty("targetLabel", juce::String(r.targetLabel));
    result->setProperty("excitationInputIds", texts(r.excitationInputIds));
    result->setProperty("path", path);
    result->setProperty("frequenciesHz", numbers(r.frequenciesHz));
    result->setProperty("magnitudeDb", numbers(r.magnitudeDb));
    result->setProperty("phaseDegrees", numbers(r.phaseDegrees));
    result->setProperty("distortionFrequenciesHz", numbers(r.distortionFrequenciesHz));
    result->setProperty("thdDb", numbers(r.thdDb));
    result->setProperty("h2Db", numbers(r.h2Db));
    result->setProperty("h3FrequenciesHz", numbers(r.h3FrequenciesHz));
    result->setProperty("h3Db", numbers(r.h3Db));
    result->setProperty("impulseSamples", integers(r.impulseSamples));
    result->setProperty("impulseValues", numbers(r.impulseValues));
    result->setProperty("impulseLengthSamples", static_cast<juce::int64>(r.impulseLengthSamples));
    result->setProperty("processedSamples", static_cast<juce::int64>(r.processedSamples));
    result->setProperty("peakSample", static_cast<juce::int64>(r.peakSample));
    result->setProperty("peakValue", r.peakValue);
    result->setProperty("durationMs", r.durationMs);
    return holder;
}

// Runs the analysis and converts its result in a single call.
juce::var analyzeCanvasGraph(const AppSettings& project, const std::string& targetId, bool includePath,
                             double sampleRateHz, const GraphAnalyzerOptions& options,
                             const std::function<bool()>& isCancelled)
{
    return analyzerResultToVar(runCanvasGraphAnalysis(project, targetId, includePath, sampleRateHz, options, isCancelled));
}
} // namespace speaker
