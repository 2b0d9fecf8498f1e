#pragma once

#include "model/AppSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace speaker
{
enum class AnalyzerExcitation : int
{
    impulse = 0,
    logSweep = 1,
};

struct GraphAnalyzerOptions
{
    AnalyzerExcitation excitation = AnalyzerExcitation::impulse;
    double sweepStartHz = 20.0;
    double sweepEndHz = 20000.0;
    double durationSeconds = 1.0;
    double levelDb = -12.0;
    // Inputs that receive the excitation; empty means every Input of the path.
    std::vector<std::string> excitationInputIds;
};

// Fixed sizes of the result.
inline constexpr int kAnalyzerGridPoints = 401;
inline constexpr int kAnalyzerDistortionPoints = 241;
inline constexpr int kAnalyzerImpulsePoints = 1600;
inline constexpr int kAnalyzerBlockSize = 256;

enum class AnalyzerStatus : int
{
    ok,
    error,
    empty,
    cancelled,
};

// One node of the analysed path, in execution order.
struct AnalyzerPathEntry
{
    std::string id;
    std::string label;
    std::string type; // "Input", "Output" or "Block"
    bool bypassed = false;
};

// The outcome of one analysis. Anything but `ok` carries only its message.
struct AnalyzerResult
{
    AnalyzerStatus status = AnalyzerStatus::ok;
    std::string message;

    bool pathMode = true; // the path to the target, else the Block alone
    double sampleRateHz = 48000.0;
    int fftSize = 0;
    AnalyzerExcitation excitation = AnalyzerExcitation::impulse;
    double analysisDurationSeconds = 0.0;
    double levelDb = 0.0;
    double sweepStartHz = 0.0; // sweeps only
    double sweepEndHz = 0.0;   // sweeps only
    std::string sourceId;
    std::string sourceLabel;
    std::string targetId;
    std::string targetLabel;
    std::vector<std::string> excitationInputIds;
    std::vector<AnalyzerPathEntry> path;

    // The response on the log-spaced grid.
    std::vector<double> frequenciesHz;
    std::vector<double> magnitudeDb;
    std::vector<double> phaseDegrees;
    // Sweeps only: THD and H2 on one grid, H3 where 3 f is below Nyquist.
    std::vector<double> distortionFrequenciesHz;
    std::vector<double> thdDb;
    std::vector<double> h2Db;
    std::vector<double> h3FrequenciesHz;
    std::vector<double> h3Db;

    // The decimated impulse response.
    std::vector<std::int64_t> impulseSamples;
    std::vector<double> impulseValues;
    std::int64_t impulseLengthSamples = 0;
    std::int64_t processedSamples = 0;
    std::int64_t peakSample = 0;
    double peakValue = 0.0;
    double durationMs = 0.0;
};

// Offline response of the path to `targetId` (includePath) or of that Block
// alone, at one of the device rates (anything else runs at 48 kHz). Never
// throws. isCancelled may be empty; it is polled after preparation, before
// every block and every 16 distortion points.
AnalyzerResult runCanvasGraphAnalysis(const AppSettings& project, const std::string& targetId, bool includePath,
                                      double sampleRateHz, const GraphAnalyzerOptions& options,
                                      const std::function<bool()>& isCancelled = {});

// "ok", "error", "empty" or "cancelled".
const char* analyzerStatusName(AnalyzerStatus status);

// The result as the page and the JSON export read it: an object whose "status"
// is the status name; anything but "ok" has only "status" and "message".
juce::var analyzerResultToVar(const AnalyzerResult& result);

// runCanvasGraphAnalysis as the result object.
juce::var analyzeCanvasGraph(const AppSettings& project, const std::string& targetId, bool includePath,
                             double sampleRateHz, const GraphAnalyzerOptions& options,
                             const std::function<bool()>& isCancelled = {});

// Hash of exactly what the analysis reads: the analysed nodes and the wiring
// between them, without positions, locks or Subsystem grouping.
std::string graphAnalysisFingerprint(const AppSettings& project, const std::string& targetId, bool includePath);

// The cache key of one request: the fingerprint followed by the request.
std::string graphAnalysisCacheKey(const AppSettings& project, const std::string& targetId, bool includePath,
                                  double sampleRateHz, const GraphAnalyzerOptions& options);

// The rate an analysis runs at: 44.1, 48 or 96 kHz within 0.5 Hz, else 48 kHz.
double analyzerSampleRate(double requestedHz);

int analyzerFftSize(double sampleRateHz, double durationSeconds, AnalyzerExcitation excitation);

// Gaussian elimination with partial pivoting. False for a pivot below 1e-18
// in magnitude or a non-finite solution; `solution` is then unspecified.
bool solveThreeByThree(const std::array<std::array<double, 3>, 3>& matrix, const std::array<double, 3>& rhs,
                       std::array<double, 3>& solution);

juce::var resultWithStatus(const std::string& status, const std::string& message);

std::string nodeLabel(const CanvasNodeSettings& node);
} // namespace speaker
