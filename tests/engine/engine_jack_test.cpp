// End to end on a real audio server: a private JACK server with its dummy
// backend, the engine on JUCE's JACK driver, and a small JACK client of our own
// that feeds a tone into the engine and measures what comes back.

#include "EngineTestSupport.h"
#include "support/JackServer.h"

#include <jack/jack.h>

#include <cmath>
#include <dlfcn.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace speaker::test
{
namespace
{
using corvana::test::findJackd;
using corvana::test::JackServer;

// libjack is opened at run time, as JUCE does, so the tests need no link to it.
struct Jack
{
    void* handle = nullptr;
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_get_buffer) portBuffer = nullptr;
    decltype(&::jack_set_process_callback) setProcess = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_get_sample_rate) sampleRate = nullptr;

    bool load()
    {
        handle = dlopen("libjack.so.0", RTLD_NOW);
        if (handle == nullptr)
            return false;
        const auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        return get(clientOpen, "jack_client_open") && get(clientClose, "jack_client_close")
               && get(portRegister, "jack_port_register") && get(portBuffer, "jack_port_get_buffer")
               && get(setProcess, "jack_set_process_callback") && get(activate, "jack_activate")
               && get(deactivate, "jack_deactivate") && get(connect, "jack_connect") && get(sampleRate, "jack_get_sample_rate");
    }
};

// The tone source and the two meters, run by the JACK thread.
struct Probe
{
    Jack* jack = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* tone = nullptr;
    jack_port_t* meters[2] {};
    double phase = 0.0;
    double step = 0.0;
    std::atomic<bool> measuring { false };
    std::atomic<double> sumSquares[2] {};
    std::atomic<double> toneSquares { 0.0 };
    std::atomic<std::int64_t> samples { 0 };
    std::atomic<std::int64_t> processed { 0 };

    static int process(jack_nframes_t n, void* arg)
    {
        auto& p = *static_cast<Probe*>(arg);
        p.processed.fetch_add(n);
        auto* out = static_cast<float*>(p.jack->portBuffer(p.tone, n));
        const bool measure = p.measuring.load();
        double toneSum = 0.0;
        for (jack_nframes_t k = 0; k < n; ++k)
        {
            out[k] = static_cast<float>(0.5 * std::sin(p.phase));
            toneSum += static_cast<double>(out[k]) * out[k];
            p.phase = std::fmod(p.phase + p.step, 2.0 * juce::MathConstants<double>::pi);
        }
        if (! measure)
            return 0;
        for (int m = 0; m < 2; ++m)
        {
            const auto* in = static_cast<const float*>(p.jack->portBuffer(p.meters[m], n));
            double sum = 0.0;
            for (jack_nframes_t k = 0; k < n; ++k)
                sum += static_cast<double>(in[k]) * in[k];
            p.sumSquares[m].store(p.sumSquares[m].load() + sum);
        }
        p.toneSquares.store(p.toneSquares.load() + toneSum);
        p.samples.fetch_add(n);
        return 0;
    }

    // Counted in the server's samples, not in this machine's time: a busy
    // machine runs the dummy backend late. Gives up after 10 s.
    static void waitUntil(const std::atomic<std::int64_t>& counter, std::int64_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counter.load() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void let(std::int64_t count) { waitUntil(processed, processed.load() + count); }

    // Level of each engine output relative to the tone, in dB, over `count` samples.
    std::array<double, 2> measure(std::int64_t count)
    {
        for (auto& s : sumSquares)
            s.store(0.0);
        toneSquares.store(0.0);
        samples.store(0);
        measuring.store(true);
        waitUntil(samples, count);
        measuring.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::array<double, 2> db {};
        for (int m = 0; m < 2; ++m)
        {
            const double ratio = sumSquares[m].load() / std::max(toneSquares.load(), 1e-30);
            db[static_cast<size_t>(m)] = ratio > 0.0 ? 10.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
        }
        return db;
    }
};

juce::var setupFor(const char* type, const juce::String& in, const juce::String& out)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty("type", type);
    o->setProperty("inputDeviceName", in);
    o->setProperty("outputDeviceName", out);
    o->setProperty("sampleRate", 48000);
    o->setProperty("bufferSize", 256);
    return juce::var(o.get());
}
} // namespace

TEST(JackEndToEnd, GainMuteAndMasterMuteOnARealServer)
{
#if defined(__SANITIZE_THREAD__)
    // JACK hands buffers between clients through shared memory synchronised
    // inside the server, which the sanitizer cannot follow, and JUCE 7.0.5's
    // driver rewrites its port masks while its process callback reads them.
    GTEST_SKIP() << "not under the thread sanitizer";
#endif
    const auto jackd = findJackd();
    if (! jackd.existsAsFile())
        GTEST_SKIP() << "jackd is not installed";
    Jack jack;
    ASSERT_TRUE(jack.load()) << "libjack could not be loaded";
    juce::MessageManager::getInstance();

    JackServer server(jackd);
    ASSERT_TRUE(server.ready()) << server.problem();

    SteppingClock clock(1.0e-5); // the server's pace, not this machine's load, is under test
    {
        AudioEngine engine;
        engine.setClock(&clock);
        std::string error;
        ASSERT_TRUE(engine.setAudioSetup(setupFor("JACK", "system", "system"), error)) << error;
        EXPECT_EQ(engine.getSampleRate(), 48000.0);
        EXPECT_EQ(engine.getBufferSize(), 256);
        // JUCE's JACK driver takes its channels from the ports it finds
        // connected; one it connected a moment earlier can still read as
        // unconnected, and every output then lands one port further on. Its
        // own update arrives through the message loop, as in the application.
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        const auto allConnected = [device] {
            return device->getActiveOutputChannels().countNumberOfSetBits() == 8
                   && device->getActiveInputChannels().countNumberOfSetBits() == 8;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (! allConnected() && std::chrono::steady_clock::now() < end)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(allConnected()) << device->getActiveOutputChannels().toString(2) << " " << device->getActiveInputChannels().toString(2);

        Graph g(2, 2);
        g.input("in1", 0).input("in2", 1).output("out1", 0).output("out2", 1);
        g.block("node1", ProcessingModuleKind::gain, [](auto& p) { p.gainDb = -6.0; });
        g.wire("in1", "node1").wire("node1", "out1").wire("in2", "out2");
        g.settings.outputs[1].mute = true;
        ASSERT_TRUE(engine.applySettings(g.settings, error)) << error;
        engine.setMasterMute(false);
        ASSERT_TRUE(engine.setRunning(true, error)) << error;

        Probe probe;
        probe.jack = &jack;
        jack_status_t status {};
        probe.client = jack.clientOpen("corvana-probe", JackNoStartServer, &status);
        ASSERT_NE(probe.client, nullptr);
        probe.step = 2.0 * juce::MathConstants<double>::pi * 1000.0 / jack.sampleRate(probe.client);
        probe.tone = jack.portRegister(probe.client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        probe.meters[0] = jack.portRegister(probe.client, "meter1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        probe.meters[1] = jack.portRegister(probe.client, "meter2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack.setProcess(probe.client, &Probe::process, &probe);
        ASSERT_EQ(jack.activate(probe.client), 0);
        const juce::String engineClient = JUCE_JACK_CLIENT_NAME;
        EXPECT_EQ(jack.connect(probe.client, "corvana-probe:tone", (engineClient + ":in_1").toRawUTF8()), 0);
        EXPECT_EQ(jack.connect(probe.client, "corvana-probe:tone", (engineClient + ":in_2").toRawUTF8()), 0);
        EXPECT_EQ(jack.connect(probe.client, (engineClient + ":out_1").toRawUTF8(), "corvana-probe:meter1"), 0);
        EXPECT_EQ(jack.connect(probe.client, (engineClient + ":out_2").toRawUTF8(), "corvana-probe:meter2"), 0);

        probe.let(14400); // fades settle
        auto levels = probe.measure(48000);
        EXPECT_TRUE(engine.isRunning()) << AudioEngine::safetyStopMessage(engine.getPendingSafetyStop());
        EXPECT_GE(probe.samples.load(), 48000);
        EXPECT_NEAR(levels[0], -6.02, 0.05);
        EXPECT_EQ(levels[1], -std::numeric_limits<double>::infinity()) << "the muted output is silent";

        engine.setMasterMute(true);
        probe.let(4800);
        levels = probe.measure(24000);
        EXPECT_EQ(levels[0], -std::numeric_limits<double>::infinity()) << "master mute silences every output";
        EXPECT_EQ(levels[1], -std::numeric_limits<double>::infinity());

        jack.deactivate(probe.client);
        jack.clientClose(probe.client);
        engine.setRunning(false, error);
    }
}
} // namespace speaker::test
