// JSON reading: the reference projects, and one object with many keys
// and one array with many elements at growing sizes. Linear reading shows as
// the same bytes per second at every size.

#include "model/Json.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
std::string referenceProjectText()
{
    juce::MemoryBlock data;
    juce::File(CORVANA_BENCH_PROJECTS_DIR).getChildFile("reference-8way-stereo-max.corv").loadFileAsData(data);
    return { static_cast<const char*>(data.getData()), data.getSize() };
}

// {"k<n>": <n>, ...} with the keys in random order, about `bytes` long.
std::string wideObject(std::size_t bytes)
{
    std::vector<std::string> members;
    std::size_t total = 2;
    for (std::size_t i = 0; total < bytes; ++i)
    {
        members.push_back("\"k" + std::to_string(i) + "\":" + std::to_string(i));
        total += members.back().size() + 1;
    }
    std::shuffle(members.begin(), members.end(), std::mt19937(7));
    std::string text = "{";
    for (const auto& member : members)
        text += (text.size() > 1 ? "," : "") + member;
    return text + "}";
}

// [{"f":<hz>,"g":<db>,"on":true}, ...], about `bytes` long.
std::string longArray(std::size_t bytes)
{
    std::string text = "[";
    for (std::size_t i = 0; text.size() < bytes; ++i)
    {
        text += text.size() > 1 ? "," : "";
        text += "{\"f\":" + std::to_string(20 + i % 20000) + ".5,\"g\":-" + std::to_string(i % 24) + ",\"on\":true}";
    }
    return text + "]";
}

void readText(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        juce::var result;
        if (! speaker::parseJson(text, result))
            state.SkipWithError("the text was refused");
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        result = juce::var();
        // Names stay pooled after their last use; every pass reads them as new.
        juce::StringPool::getGlobalPool().garbageCollect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_JsonReadReferenceProject(benchmark::State& state)
{
    readText(state, referenceProjectText());
}

// The whole project reading: JSON and the settings built from it.
void BM_ProjectReadReferenceProject(benchmark::State& state)
{
    const auto text = referenceProjectText();
    for (auto _ : state)
    {
        speaker::AppSettings settings;
        std::string error;
        if (! speaker::readProjectText(text, settings, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(settings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// From the file, as opening a project or `corvana-cli render` reads it: both
// reference projects carry 4096-tap FIRs, most of their text is coefficients.
void BM_ProjectReadFile(benchmark::State& state, const char* name)
{
    const auto file = juce::File(CORVANA_BENCH_PROJECTS_DIR).getChildFile(name);
    for (auto _ : state)
    {
        speaker::AppSettings settings;
        std::string error;
        if (! speaker::readProjectFile(file, settings, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(settings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.getSize());
}

// One call from the page, as every control sends it.
void BM_JsonReadBridgeCall(benchmark::State& state)
{
    const std::string text =
        R"({"event":"__juce__invoke","payload":{"name":"setParameter","params":["outputs.3.eq.2.gainDb",-3.5],"resultId":1234}})";
    for (auto _ : state)
    {
        juce::var result;
        if (! speaker::parseJson(text, result))
            state.SkipWithError("the text was refused");
        benchmark::DoNotOptimize(result);
    }
}

void BM_JsonReadWideObject(benchmark::State& state)
{
    readText(state, wideObject(static_cast<std::size_t>(state.range(0))));
}

void BM_JsonReadLongArray(benchmark::State& state)
{
    readText(state, longArray(static_cast<std::size_t>(state.range(0))));
}
} // namespace

BENCHMARK(BM_JsonReadReferenceProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectReadReferenceProject)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectReadFile, 3way_stereo, "reference-3way-stereo.corv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectReadFile, 8way_stereo_max, "reference-8way-stereo-max.corv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonReadBridgeCall);
BENCHMARK(BM_JsonReadWideObject)->Arg(1250000)->Arg(2500000)->Arg(5000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonReadLongArray)->Arg(1250000)->Arg(2500000)->Arg(5000000)->Unit(benchmark::kMillisecond);
