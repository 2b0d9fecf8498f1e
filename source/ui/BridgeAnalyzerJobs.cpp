// Analyzer jobs: one Analyzer thread per window, and the process-wide cache of
// results that every window reads.

#include "ui/WebUIBridge.h"

#include "analyzer/AnalyzerFft.h"
#include "analyzer/GraphAnalyzer.h"
#include "engine/AudioEngine.h"
#include "ui/BridgeArguments.h"

#include <algorithm>
#include <mutex>

namespace speaker
{
namespace
{
// Every read or write of the cache vector below takes this lock, because analysis jobs store
// results from pool threads while windows read and clear the cache.
std::mutex analyzerCacheLock;
// The vector is kept oldest first: store appends at the back and evicts from the front, and lookup
// moves a hit to the back, so the front is always the entry least recently stored or read.
std::vector<std::pair<std::string, std::string>>& analyzerCache()
{
    static std::vector<std::pair<std::string, std::string>> entries;
    return entries;
}
} // namespace

struct WebUIBridge::Analyzer
{
    class WarmupJob final : public juce::ThreadPoolJob
    {
    public:
        WarmupJob() : juce::ThreadPoolJob("Corvana Analyzer warmup") {}
        JobStatus runJob() override
        {
            warmAnalyzerFftCache();
            return jobHasFinished;
        }
    };

    class Job final : public juce::ThreadPoolJob
    {
    public:
        Job(AppSettings p, std::string t, bool path, double rate, GraphAnalyzerOptions o, std::string key,
            std::uint64_t gen, std::shared_ptr<std::atomic<std::uint64_t>> counter,
            juce::WeakReference<WebUIBridge> owner, NativeCompletion done)
            : juce::ThreadPoolJob("Corvana Analyzer"), project(std::move(p)), target(std::move(t)), includePath(path),
              sampleRate(rate), options(std::move(o)), fingerprint(std::move(key)), generation(gen),
              generationCounter(std::move(counter)), window(std::move(owner)), completion(std::move(done))
        {
        }

        JobStatus runJob() override
        {
            // A job is stale when the pool asks it to stop, or when a newer request has raised the
            // shared counter. For example, a job with generation 3 sees the counter at 4 and gives
            // up.
            auto stale = [this] { return shouldExit() || generationCounter->load() != generation; };
            AnalyzerResult result;
            try
            {
                // The stale check is passed in so a long analysis can stop early once a newer
                // request replaces it.
                result = runCanvasGraphAnalysis(project, target, includePath, sampleRate, options, stale);
            }
            catch (...)
            {
                // An exception becomes an error result that is still sent to the caller. Such a
                // result is not cancelled, so it is cached like a success when the job is not
                // stale.
                result.status = AnalyzerStatus::error;
                result.message = "Analyzer could not complete this calculation.";
            }
            const auto resultText = bridge::jsonText(analyzerResultToVar(result));
            // Staleness is checked again after the analysis, so only the newest completed request
            // fills the cache.
            const bool cached = ! stale() && result.status != AnalyzerStatus::cancelled;
            if (cached)
                store(fingerprint, resultText.toStdString());
            // Everything is captured by value because the job may be deleted before this runs on
            // the message thread. If the requesting window has closed, its callback is skipped,
            // but every live window still hears about a new cache entry.
            juce::MessageManager::callAsync([w = window, done = completion, resultText, cached, key = fingerprint] {
                if (w.get() != nullptr)
                    done(resultText);
                if (cached)
                    for (auto* listener : bridge::liveBridges())
                        listener->emitEvent("analyzerResultChanged", juce::String(key));
            });
            // Drops the job's own copy, so only the one held by the queued message is left.
            completion = {};
            return jobHasFinished;
        }

    private:
        AppSettings project;
        std::string target;
        bool includePath;
        double sampleRate;
        GraphAnalyzerOptions options;
        std::string fingerprint;
        std::uint64_t generation;
        std::shared_ptr<std::atomic<std::uint64_t>> generationCounter;
        juce::WeakReference<WebUIBridge> window;
        NativeCompletion completion;
    };

    // Each key appears at most once: an old entry with the same key is removed before the new one
    // is appended. With a limit of 2 and entries a, b, storing c gives a, b, c, and then a is
    // evicted.
    static void store(const std::string& key, std::string value)
    {
        const std::lock_guard guard(analyzerCacheLock);
        auto& entries = analyzerCache();
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; }),
                      entries.end());
        entries.emplace_back(key, std::move(value));
        while (entries.size() > kAnalyzerCacheSize)
            entries.erase(entries.begin());
    }

    // A hit is moved to the back so frequently read results survive eviction. The caller gets a
    // copy of the text.
    static std::optional<std::string> lookup(const std::string& key)
    {
        const std::lock_guard guard(analyzerCacheLock);
        auto& entries = analyzerCache();
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
        if (it == entries.end())
            return std::nullopt;
        // Erasing invalidates the iterator, so the value is returned from the back of the vector
        // after the move.
        auto entry = std::move(*it);
        entries.erase(it);
        entries.push_back(std::move(entry));
        return entries.back().second;
    }
};

// Returns a copy taken under the lock, oldest first.
std::vector<std::pair<std::string, std::string>> WebUIBridge::analyzerCacheEntries()
{
    const std::lock_guard guard(analyzerCacheLock);
    return analyzerCache();
}

void WebUIBridge::clearAnalyzerCache()
{
    const std::lock_guard guard(analyzerCacheLock);
    analyzerCache().clear();
}

void WebUIBridge::warmAnalyzer() { analyzerPool->addJob(new Analyzer::WarmupJob(), true); }

void WebUIBridge::requestAnalysis(std::string target, bool includePath, double sampleRateHz,
                                  GraphAnalyzerOptions options, bool cacheOnly, bool skipCache, NativeCompletion done)
{
    auto project = engine.getSettings();
    auto key = graphAnalysisCacheKey(project, target, includePath, sampleRateHz, options);
    // skipCache only bypasses the read; the fresh result is still stored when it completes.
    if (! skipCache)
        if (auto hit = Analyzer::lookup(key))
            return done(juce::String(*hit));
    // On a miss with cacheOnly set, an "empty" answer is returned and no analysis runs.
    if (cacheOnly)
        return done(bridge::jsonText(bridge::object({ { "status", "empty" }, { "message", "Analyze in the main Analyzer." } })));
    // fetch_add returns the old value, so adding 1 gives this request's number. A counter at 5
    // becomes 6, the new job gets generation 6, and any running job with 5 now reads as stale.
    const auto generation = analysisGeneration->fetch_add(1) + 1;
    analyzerPool->addJob(new Analyzer::Job(std::move(project), std::move(target), includePath, sampleRateHz,
                                           std::move(options), std::move(key), generation, analysisGeneration,
                                           juce::WeakReference<WebUIBridge>(this), std::move(done)),
                         true);
}
} // namespace speaker
