/*
 * Test helpers for the audio engine. Graph collects AppSettings with canvas nodes and connections
 * through chained calls. EngineTest gives each test a fresh AudioEngine that knows only the test
 * device type; the intended order is createEngine (done in SetUp), then openDevice, apply and run,
 * which start bundles. After that, process pushes blocks through the device on the calling thread.
 * CallbackPump instead calls processBlock from its own thread, records output channel 0 and, when
 * guarded, counts allocations and locks per block.
 */
#pragma once

// Shared by the engine tests: an engine on the test device, and a small builder
// for canvas graphs.

#include "engine/AudioEngine.h"
#include "engine/TestAudioDevice.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace speaker::test
{
// Converts the enum to the int that the settings structs store in their kind fields.
inline int kind(ProcessingModuleKind k) { return static_cast<int>(k); }

// A canvas graph under construction; the counts and physical channels default to
// input k and output k on device channel k + 1, everything audible.
struct Graph
{
    AppSettings settings;

    // Maps every slot up to kMaxInputs and kMaxOutputs, not just the active counts, so raising
    // inputCount later still gives slot 0 channel 1, slot 1 channel 2, and so on.
    Graph(int inputs = 2, int outputs = 2)
    {
        settings.inputCount = inputs;
        settings.outputCount = outputs;
        settings.masterMute = false;
        for (int i = 0; i < kMaxInputs; ++i)
            settings.inputs[static_cast<size_t>(i)].physicalChannel = i + 1;
        for (int i = 0; i < kMaxOutputs; ++i)
            settings.outputs[static_cast<size_t>(i)].physicalChannel = i + 1;
    }

    // Appends without checking for a duplicate id, and returns *this so calls can chain.
    Graph& input(const std::string& id, int channel)
    {
        CanvasNodeSettings node;
        node.id = id;
        node.kind = static_cast<int>(CanvasNodeKind::input);
        node.channelIndex = channel;
        settings.nodes.push_back(node);
        return *this;
    }

    Graph& output(const std::string& id, int channel)
    {
        CanvasNodeSettings node;
        node.id = id;
        node.kind = static_cast<int>(CanvasNodeKind::output);
        node.channelIndex = channel;
        settings.nodes.push_back(node);
        return *this;
    }

    // The node and its processor share one id. The configure callback runs after the kind is set
    // and before the node is stored, so its edits, even to kind, land in the stored copy.
    Graph& block(const std::string& id, ProcessingModuleKind k,
                 const std::function<void(InsertedModuleSettings&)>& configure = {})
    {
        CanvasNodeSettings node;
        node.id = id;
        node.kind = static_cast<int>(CanvasNodeKind::processor);
        node.processor.id = id;
        node.processor.kind = static_cast<int>(k);
        if (configure)
            configure(node.processor);
        settings.nodes.push_back(node);
        return *this;
    }

    // Ids come from the current count, so the third wire is named "connection3". An empty port
    // leaves targetPort empty.
    Graph& wire(const std::string& from, const std::string& to, const std::string& port = {})
    {
        CanvasConnectionSettings c;
        c.id = "connection" + std::to_string(settings.connections.size() + 1);
        c.source = from;
        c.target = to;
        c.targetPort = port;
        settings.connections.push_back(c);
        return *this;
    }

    // Dereferences the lookup directly, so the id must name a node already added.
    CanvasNodeSettings& node(const std::string& id) { return *findCanvasNode(settings, id); }
};

// x[k] = amplitude * (-1)^k: a full-scale-free test signal with no DC, so the
// DC guard never sees it.
inline std::vector<float> alternating(float amplitude, int samples)
{
    std::vector<float> x(static_cast<size_t>(samples));
    for (int k = 0; k < samples; ++k)
        x[static_cast<size_t>(k)] = (k % 2 == 0) ? amplitude : -amplitude;
    return x;
}

// A non-zero value gives a pure DC signal, the opposite of alternating.
inline std::vector<float> constant(float value, int samples)
{
    return std::vector<float>(static_cast<size_t>(samples), value);
}

// Converts decibels to linear amplitude, for example -6 dB to about 0.501 and +20 dB to 10.
inline double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// An engine whose device manager only knows the test driver.
class EngineTest : public ::testing::Test
{
protected:
    // Creates the JUCE message manager singleton once, before any engine in the suite exists.
    static void SetUpTestSuite() { juce::MessageManager::getInstance(); }

    void SetUp() override { createEngine(); }
    void TearDown() override
    {
        // Destroys the engine inside the fixture's lifetime; device points into it and must not be
        // used afterwards.
        engine.reset();
    }

    void createEngine(TestDeviceConfig config = defaultConfig(), bool separate = false)
    {
        // Destroys the previous engine first, so tests that call this again with another config
        // never have two engines sharing the test device.
        engine.reset();
        engine = std::make_unique<AudioEngine>();
        // Every callback appears to take 10 us, so a busy machine never trips the
        // deadline; the deadline tests install their own clock.
        engine->setClock(&fastClock);
        // Kept so openDevice can ask for the device by this config's name.
        deviceConfig = config;
        engine->getDeviceManager().addAudioDeviceType(std::make_unique<TestAudioDeviceType>(std::vector<TestDeviceConfig> { config }, separate));
    }

    static TestDeviceConfig defaultConfig()
    {
        TestDeviceConfig config;
        config.inputChannels = 4;
        config.outputChannels = 4;
        // Offers 88.2 kHz in addition to whatever rates the config already lists.
        config.sampleRates.add(88200.0);
        return config;
    }

    // Opens the test device through the engine's audio setup path.
    void openDevice(double rate = 48000.0, int buffer = 256)
    {
        std::string error;
        juce::DynamicObject::Ptr setup = new juce::DynamicObject();
        setup->setProperty("type", TestAudioDeviceType::kDefaultTypeName);
        setup->setProperty("inputDeviceName", deviceConfig.name);
        setup->setProperty("outputDeviceName", deviceConfig.name);
        setup->setProperty("sampleRate", rate);
        setup->setProperty("bufferSize", buffer);
        // The engine's own setup path is tried first; a refusal is not a test failure here.
        if (! engine->setAudioSetup(juce::var(setup.get()), error))
        {
            // Formats the engine refuses are opened directly, as a driver would.
            juce::AudioDeviceManager::AudioDeviceSetup s;
            s.inputDeviceName = s.outputDeviceName = deviceConfig.name;
            s.sampleRate = rate;
            s.bufferSize = buffer;
            auto& manager = engine->getDeviceManager();
            // Tests with the test type, then opens the same name, rate and buffer size directly. A
            // non-empty error string fails the assertion.
            manager.setCurrentAudioDeviceType(TestAudioDeviceType::kDefaultTypeName, true);
            ASSERT_TRUE(manager.setAudioDeviceSetup(s, true).isEmpty());
        }
        // The cast gives null if the current device is not a TestAudioDevice, which the next
        // assertion catches.
        device = dynamic_cast<TestAudioDevice*>(engine->getDeviceManager().getCurrentAudioDevice());
        ASSERT_NE(device, nullptr);
    }

    void apply(const Graph& graph)
    {
        std::string error;
        // A failed ASSERT inside this helper returns from the helper only; the calling test keeps
        // running unless it checks HasFatalFailure.
        ASSERT_TRUE(engine->applySettings(graph.settings, error)) << error;
    }

    void run()
    {
        std::string error;
        ASSERT_TRUE(engine->setRunning(true, error)) << error;
    }

    // Opens 48 kHz / 256, applies the graph, Runs.
    void start(const Graph& graph, double rate = 48000.0, int buffer = 256)
    {
        openDevice(rate, buffer);
        apply(graph);
        // Mute is pushed separately after apply, using the value the graph carries; Graph sets it
        // to false.
        engine->setMasterMute(graph.settings.masterMute);
        run();
    }

    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& inputs, int samples)
    {
        // Runs synchronously on the test thread; openDevice must have set device first.
        return device->run(inputs, samples);
    }

    // Each reading advances by 1.0e-5 s, that is 10 us per step.
    SteppingClock fastClock { 1.0e-5 };
    TestDeviceConfig deviceConfig;
    std::unique_ptr<AudioEngine> engine;
    TestAudioDevice* device = nullptr;
};

// Drives the device from its own thread, like a driver, until stopped. Records
// output channel 0 into a preallocated buffer.
class CallbackPump
{
public:
    CallbackPump(TestAudioDevice& d, std::vector<float> inputBlock, size_t capacity,
                 bool guarded = false, int pauseMicroseconds = 50)
        : device(d), input(std::move(inputBlock)), recorded(capacity, 0.0f)
    {
        // Buffer size and channel counts are read once, when the thread starts, and all buffers
        // are built before the loop. If the device is reconfigured later, the pump keeps the old
        // sizes.
        thread = std::thread([this, guarded, pauseMicroseconds] {
            const int n = device.getCurrentBufferSizeSamples();
            const int ins = device.activeInputCount();
            const int outs = device.activeOutputCount();
            std::vector<std::vector<float>> inBuffers(static_cast<size_t>(ins), std::vector<float>(static_cast<size_t>(n)));
            for (auto& b : inBuffers)
                std::copy_n(input.begin(), std::min(input.size(), b.size()), b.begin());
            std::vector<std::vector<float>> outBuffers(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(n)));
            std::vector<const float*> inPointers;
            std::vector<float*> outPointers;
            for (auto& b : inBuffers)
                inPointers.push_back(b.data());
            for (auto& b : outBuffers)
                outPointers.push_back(b.data());
            while (! stopRequested.load())
            {
                if (guarded)
                {
                    // The guard covers only processBlock, so the pump's own bookkeeping is not
                    // counted.
                    const corvana::test::RealtimeGuard guard;
                    device.processBlock(inPointers.data(), outPointers.data(), n);
                    allocationCount += guard.allocations();
                    lockCount += guard.locks();
                }
                else
                {
                    device.processBlock(inPointers.data(), outPointers.data(), n);
                }
                ++blocks;
                const auto at = written.load();
                // Recording stops at the first block that would not fit. With capacity 1000 and n
                // = 256, 768 samples are kept and later blocks are dropped.
                if (outs > 0 && at + static_cast<size_t>(n) <= recorded.size())
                {
                    std::copy_n(outBuffers[0].begin(), n, recorded.begin() + static_cast<std::ptrdiff_t>(at));
                    written.store(at + static_cast<size_t>(n));
                }
                // The pause spaces out callbacks like a driver does; zero runs them back to back.
                if (pauseMicroseconds > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
            }
        });
    }

    ~CallbackPump() { stop(); }

    void stop()
    {
        // Calling this more than once is harmless, because the thread is joinable only before its
        // first join.
        stopRequested.store(true);
        if (thread.joinable())
            thread.join();
    }

    void waitForBlocks(std::int64_t count) const
    {
        // Waits for count more blocks beyond those already done. There is no timeout, so this
        // never returns once the pump has stopped.
        const auto target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    // Samples past samplesWritten() still hold the initial zero fill.
    const std::vector<float>& output() const { return recorded; }
    size_t samplesWritten() const { return written.load(); }
    std::int64_t blockCount() const { return blocks.load(); }
    std::uint64_t allocations() const { return allocationCount.load(); }
    std::uint64_t locks() const { return lockCount.load(); }
    // The driving thread, for tests that interrupt it.
    std::thread::native_handle_type nativeHandle() { return thread.native_handle(); }

private:
    TestAudioDevice& device;
    std::vector<float> input;
    std::vector<float> recorded;
    // Only the pump thread stores to this; readers load it to see how much of recorded is filled.
    std::atomic<size_t> written { 0 };
    std::atomic<std::int64_t> blocks { 0 };
    std::atomic<bool> stopRequested { false };
    std::atomic<std::uint64_t> allocationCount { 0 };
    std::atomic<std::uint64_t> lockCount { 0 };
    std::thread thread;
};
} // namespace speaker::test
