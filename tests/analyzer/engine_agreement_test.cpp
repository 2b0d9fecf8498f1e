// The engine and the Analyzer read one project the same way: rendering an
// impulse through the real callback gives, at every Output, the impulse
// response the Analyzer reports for that Output.

#include "analyzer/GraphAnalyzer.h"
#include "engine/OfflineRenderer.h"
#include "model/ProjectDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace
{
using namespace speaker;

constexpr double kRate = 48000.0;
constexpr int kBuffer = 256; // the Analyzer's block size, so both run the same block boundaries
constexpr int kRenderSamples = 1 << 15;

// A loaded machine must not trip the deadline stop in the middle of the render.
class FrozenClock final : public AudioClock
{
public:
    double nowSeconds() noexcept override { return 0.0; }
};

AppSettings readProject(const juce::File& file)
{
    AppSettings project;
    std::string error;
    EXPECT_TRUE(readProjectFile(file, project, error)) << error;
    // The Analyzer ignores mute, solo and the master stage; so must the render.
    for (auto& input : project.inputs)
        input.mute = input.solo = false;
    for (auto& output : project.outputs)
        output.mute = output.solo = false;
    project.masterVolumeDb = 0.0;
    return project;
}

// Device output channel -> samples after a unit impulse on every input channel.
std::map<int, std::vector<float>> renderImpulse(const AppSettings& project)
{
    OfflineRenderer renderer;
    FrozenClock clock;
    std::string error;
    EXPECT_TRUE(renderer.open(project, kRate, kBuffer, 2, error)) << error;
    renderer.getEngine().setClock(&clock);
    std::vector<std::vector<float>> in(static_cast<size_t>(renderer.inputChannels()), std::vector<float>(kBuffer, 0.0f));
    std::vector<std::vector<float>> out(static_cast<size_t>(renderer.outputChannels()), std::vector<float>(kBuffer, 0.0f));
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& c : in)
        inPointers.push_back(c.data());
    for (auto& c : out)
        outPointers.push_back(c.data());

    // Silence until every run, channel and graph fade has settled.
    for (int i = 0; i < static_cast<int>(0.5 * kRate) / kBuffer; ++i)
        EXPECT_TRUE(renderer.process(inPointers.data(), outPointers.data()));

    std::map<int, std::vector<float>> rendered;
    for (int c = 0; c < renderer.outputChannels(); ++c)
        rendered[c].reserve(kRenderSamples);
    for (int pos = 0; pos < kRenderSamples; pos += kBuffer)
    {
        for (auto& c : in)
            c[0] = pos == 0 ? 1.0f : 0.0f;
        EXPECT_TRUE(renderer.process(inPointers.data(), outPointers.data()));
        for (int c = 0; c < renderer.outputChannels(); ++c)
            rendered[c].insert(rendered[c].end(), out[static_cast<size_t>(c)].begin(), out[static_cast<size_t>(c)].end());
    }
    EXPECT_TRUE(renderer.getEngine().isRunning())
        << AudioEngine::safetyStopMessage(renderer.getEngine().getPendingSafetyStop());
    return rendered;
}

void expectSameImpulseResponses(const juce::File& file)
{
    SCOPED_TRACE(file.getFileName().toStdString());
    const auto project = readProject(file);
    const auto rendered = renderImpulse(project);

    GraphAnalyzerOptions options;
    options.levelDb = 0.0;
    int outputsCompared = 0;
    std::set<std::string> onSomePath;
    for (const auto& node : project.nodes)
    {
        if (node.kind != static_cast<int>(CanvasNodeKind::output))
            continue;
        SCOPED_TRACE(node.id);
        const int deviceChannel = project.outputs[static_cast<size_t>(node.channelIndex)].physicalChannel - 1;
        const auto& engine = rendered.at(deviceChannel);

        const auto result = analyzeCanvasGraph(project, node.id, true, kRate, options);
        ASSERT_EQ(result["status"].toString(), "ok") << result["message"].toString();
        if (const auto* path = result["path"].getArray())
            for (const auto& entry : *path)
                onSomePath.insert(entry["id"].toString().toStdString());
        const auto* samples = result["impulseSamples"].getArray();
        const auto* values = result["impulseValues"].getArray();
        ASSERT_TRUE(samples != nullptr && values != nullptr);
        ASSERT_EQ(samples->size(), values->size());
        ASSERT_GT(samples->size(), 0);

        const double peak = std::abs(static_cast<double>(result["peakValue"]));
        ASSERT_GT(peak, 1e-3);
        const int peakSample = static_cast<int>(result["peakSample"]);
        EXPECT_NEAR(engine[static_cast<size_t>(peakSample)], static_cast<double>(result["peakValue"]), 1e-6 * peak);
        for (int j = 0; j < samples->size(); ++j)
        {
            const int index = static_cast<int>((*samples)[j]);
            ASSERT_LT(index, kRenderSamples);
            EXPECT_NEAR(engine[static_cast<size_t>(index)], static_cast<double>((*values)[j]), 1e-6 * peak) << "sample " << index;
        }
        ++outputsCompared;
    }
    EXPECT_GT(outputsCompared, 0);
    // Every Block is heard somewhere, so every port hop was resolved and compared.
    EXPECT_EQ(onSomePath.size(), project.nodes.size());
}

TEST(EngineAnalyzerAgreement, EveryOutputOfTheReferenceProjectHasTheSameImpulseResponse)
{
    expectSameImpulseResponses(juce::File(CORVANA_BENCH_PROJECTS_DIR).getChildFile("reference-3way-stereo.corv"));
}

TEST(EngineAnalyzerAgreement, SubsystemPortsAndMathBlocksResolveAlike)
{
    expectSameImpulseResponses(juce::File(CORVANA_TEST_DATA_DIR).getChildFile("projects/subsystems-math.corv"));
}
} // namespace
