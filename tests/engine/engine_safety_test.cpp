// Safety stops, Run refusals and the device lifecycle.

#include "EngineTestSupport.h"

#include "dsp/OutputSignalGuard.h"

#include "engine/AudioEngineImpl.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <limits>
#include <pthread.h>

namespace speaker::test
{
namespace
{
// The smallest graph the tests run: in1 wired straight to out1.
Graph oneChannel()
{
    Graph g(1, 1);
    g.input("in1", 0).output("out1", 0).wire("in1", "out1");
    return g;
}

// Two independent pairs, in1 -> out1 and in2 -> out2. A fault on one input can then be checked
// against both outputs.
Graph twoChannels()
{
    Graph g(2, 2);
    g.input("in1", 0).input("in2", 1).output("out1", 0).output("out2", 1).wire("in1", "out1").wire("in2", "out2");
    return g;
}

// Returns the CPU time of the calling thread only, so time spent asleep or descheduled does not
// advance it. The busy hold spins on this value to burn real CPU.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1.0e-9;
}

// Holds the thread that drives the test device inside the engine's callback when
// a signal finds it there: asleep, as a thread the machine has no time for, or
// busy, as a callback that really is too slow. Everything here is safe in a
// signal handler.
struct CallbackHold
{
    enum Mode
    {
        asleep,
        busy
    };
    // A null pointer disables the handler. It is set only while an engine's counter is alive, so
    // signals outside that window return at once.
    static inline std::atomic<int>* callbacksInFlight = nullptr;
    // Supplies the current callback number, which identifies the callback a signal interrupted.
    static inline const TestAudioDevice* device = nullptr;
    static inline std::atomic<int> mode { asleep };
    // Length of each hold in seconds. The sleep path puts it in the nanoseconds field alone, so it
    // must stay below one second.
    static inline std::atomic<double> seconds { 0.0 };
    // Number of holds that actually ran; the test reads it to check that enough holds landed.
    static inline std::atomic<int> landed { 0 };
    // Number of the last held callback, -1 before any hold.
    static inline std::atomic<std::int64_t> heldCallback { -1 };

    // Each callback is held once at most, however many signals find it.
    static void onSignal(int)
    {
        // A signal that arrives between callbacks holds nothing.
        if (callbacksInFlight == nullptr || callbacksInFlight->load() == 0)
            return;
        const auto callback = device->callbackCount();
        // exchange records this callback and returns the previous number. Equal numbers mean this
        // callback was already held.
        if (heldCallback.exchange(callback) == callback)
            return;
        landed.fetch_add(1);
        const double hold = seconds.load();
        if (mode.load() == asleep)
        {
            // The whole hold goes into tv_nsec. For example, 2 * 1024 / 48000 s, about 42.7 ms, is
            // about 42.7 million ns.
            const timespec t { 0, static_cast<long>(hold * 1.0e9) };
            nanosleep(&t, nullptr);
        }
        else
        {
            // Spins until the thread has used hold seconds of its own CPU time. If the thread is
            // descheduled, the spin lasts longer instead of the burn getting shorter.
            const double end = threadCpuSeconds() + hold;
            while (threadCpuSeconds() < end)
            {
            }
        }
    }
};

class WallClock final : public AudioClock
{
public:
    // Monotonic wall time from steady_clock, so every delay counts, whether the thread was running
    // or not.
    double nowSeconds() noexcept override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

// True when every sample in [from, min(to, size)) of every channel is exactly 0. A NaN compares
// unequal to 0, so it counts as sound.
bool silent(const std::vector<std::vector<float>>& out, size_t from = 0, size_t to = std::numeric_limits<size_t>::max())
{
    for (const auto& channel : out)
        for (size_t i = from; i < std::min(to, channel.size()); ++i)
            if (channel[i] != 0.0f)
                return false;
    return true;
}
} // namespace

using SafetyStopTest = EngineTest;

TEST_F(SafetyStopTest, NonFiniteOutputStopsBeforeTheDeviceSeesIt)
{
    // A fresh engine for each bad value, so the first value's stop does not carry into the second.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        createEngine();
        Graph g = twoChannels();
        start(g);
        // 2048 clean samples first, so the stream is running normally before the bad sample
        // arrives.
        process({ alternating(0.5f, 2048), alternating(0.5f, 2048) }, 2048);

        auto x = alternating(0.5f, 256);
        x[100] = bad; // only input 1 carries it
        const auto out = process({ x, alternating(0.5f, 256) }, 256);
        EXPECT_TRUE(silent(out)) << "every device output of that block is cleared";
        EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopNonFiniteOutput);
        EXPECT_FALSE(engine->isRunning());
        EXPECT_TRUE(engine->isMasterMuted());
        // After the stop, output 1's meter reads its -120 dB floor.
        EXPECT_EQ(engine->getOutputMeter(1).peakDb, -120.0);
    }
}

TEST_F(SafetyStopTest, SustainedDcStopsAfterAQuarterSecondNotBefore)
{
    start(oneChannel());
    // Where the guard's 100 ms smoother has held 0.2 or more for 0.25 s.
    OutputSignalGuard reference;
    // A separate guard prepared at the same 48 kHz replays, sample by sample, what the engine's
    // guard will see.
    reference.prepare(48000.0);
    // The input's own 20 ms fade-in comes before the guard.
    const float channelStep = static_cast<float>(1.0 / (0.02 * 48000.0));
    float fade = 0.0f;
    int tripSample = -1;
    for (int i = 0; i < 48000 && tripSample < 0; ++i)
    {
        fade = std::min(fade + channelStep, 1.0f);
        const float x = 0.5f * fade;
        // The first sample at which the reference guard returns 2 is where the engine's guard is
        // expected to trip.
        if (reference.process(&x, 1) == 2)
            tripSample = i;
    }
    // More than 12000 samples, 0.25 s at 48 kHz, must pass before any trip.
    ASSERT_GT(tripSample, 12000);
    // Rounds down to the block that holds the trip. For example, a trip at sample 17000 gives
    // block 66, whose samples 16896..17151 contain it.
    const int tripBlock = tripSample / 256;

    // Exactly the samples before that block; these must not stop DSP.
    process({ constant(0.5f, tripBlock * 256) }, tripBlock * 256);
    EXPECT_EQ(engine->getPendingSafetyStop(), 0);
    EXPECT_TRUE(engine->isRunning());
    // These 256 samples contain the trip sample, so this block stops DSP and comes out silent.
    const auto out = process({ constant(0.5f, 256) }, 256);
    EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopSustainedDc);
    EXPECT_TRUE(silent(out));
}

TEST_F(SafetyStopTest, MissedDeadlineStopsOnTheClockNotTheMachine)
{
    TestDeviceConfig config = defaultConfig();
    // With a hardware deadline, a single late block is enough to stop DSP.
    config.hardwareDeadline = true;
    createEngine(config);
    SteppingClock clock;
    engine->setClock(&clock);
    start(oneChannel());
    const double blockSeconds = 256.0 / 48000.0;

    // The measured callback time follows the clock step. 0.99 of a 256-sample block at 48 kHz is
    // about 5.28 ms, which is under the deadline.
    clock.setStep(blockSeconds * 0.99);
    process({ alternating(0.5f, 2560) }, 2560);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_NEAR(engine->getDspLoad().callbackTimeMs, blockSeconds * 990.0, 1e-9);
    EXPECT_GT(engine->getDspLoad().loadPercent, 10.0);

    // A step of 1.001 blocks is late. This one block stops DSP and is silenced, and the load reads
    // 100.1 %.
    clock.setStep(blockSeconds * 1.001);
    const auto out = process({ alternating(0.5f, 256) }, 256);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopDeadlineMissed);
    EXPECT_EQ(engine->getDspLoad().deadlineMisses, 1);
    EXPECT_NEAR(engine->getDspLoad().loadPercent, 100.1, 1e-3);
    // Points the engine back at fastClock before the local clock leaves scope.
    engine->setClock(&fastClock);

    // The figures belong to one run: stopping starts them afresh.
    std::string error;
    ASSERT_TRUE(engine->setRunning(false, error)) << error;
    EXPECT_EQ(engine->getDspLoad().deadlineMisses, 0);
    EXPECT_EQ(engine->getDspLoad().loadPercent, 0.0);
}

// The test device has no hardware deadline and nothing downstream to protect:
// it counts every late block but stops only for an overload that lasts, and
// then within a second.
TEST_F(SafetyStopTest, TestDeviceStopsOnlyForASustainedOverload)
{
    const double blockSeconds = 256.0 / 48000.0;
    // About one second of 256-sample blocks at 48 kHz: 48000 / 256 = 187.5.
    const int secondOfBlocks = 188;
    struct Case
    {
        const char* name;
        bool (*late)(int block);
        int stopBlock; // -1: keeps running; 0: stops within the first second
    };
    // Late blocks take 1.5 block durations and the others 0.3. One late block in eight, or three
    // in a row every twenty, keeps DSP running for three seconds. Every block late stops DSP at
    // block index 3. Every other block late stops it somewhere inside the first second.
    const Case cases[] = {
        { "isolated late blocks", [](int k) { return k % 8 == 7; }, -1 },
        { "three in a row now and then", [](int k) { return k % 20 < 3; }, -1 },
        { "every block late", [](int) { return true; }, 3 },
        { "every other block late", [](int k) { return k % 2 == 1; }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        createEngine();
        SteppingClock clock;
        engine->setClock(&clock);
        start(oneChannel());

        int lateBlocks = 0;
        int stoppedAt = -1;
        // Runs up to three seconds of blocks, or until the engine stops.
        for (int k = 0; k < 3 * secondOfBlocks && stoppedAt < 0; ++k)
        {
            const bool late = c.late(k);
            lateBlocks += late ? 1 : 0;
            clock.setStep(blockSeconds * (late ? 1.5 : 0.3));
            const auto out = process({ alternating(0.5f, 256) }, 256);
            if (! engine->isRunning())
            {
                stoppedAt = k;
                EXPECT_TRUE(silent(out));
            }
        }
        // Misses are counted for every late block up to the stop, even in cases that keep running.
        EXPECT_EQ(engine->getDspLoad().deadlineMisses, lateBlocks) << "every late block is counted";
        if (c.stopBlock < 0)
        {
            EXPECT_EQ(stoppedAt, -1);
            EXPECT_EQ(engine->getPendingSafetyStop(), 0);
        }
        else
        {
            EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopDeadlineMissed);
            if (c.stopBlock > 0)
                EXPECT_EQ(stoppedAt, c.stopBlock);
            else
                EXPECT_TRUE(stoppedAt > 0 && stoppedAt < secondOfBlocks) << stoppedAt;
        }
        // Destroys the engine while this iteration's clock, which the engine reads, still exists.
        engine.reset();
    }
}

// The test device has no hardware deadline, so only the callback's own CPU time
// counts: a driver thread held up by the machine stops nothing, callbacks that
// keep burning more than the buffer's duration still stop DSP.
TEST_F(SafetyStopTest, TestDeviceDeadlineCountsTheCallbacksOwnTimeOnly)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer defers signals to its own safe points";
#endif
    constexpr int buffer = 1024;
    // 1024 samples at 48 kHz give a deadline of about 21.3 ms; each hold lasts twice that.
    const double deadline = buffer / 48000.0;
    WallClock wallClock;
    struct Case
    {
        const char* name;
        CallbackHold::Mode mode;
        AudioClock* clock; // nullptr: the device's own measure
        bool hardwareDeadline;
        double holdSpacing; // in buffer durations
        bool stops;
    };
    // Sleeping holds three buffers apart do not stop DSP on the device's own measure. The same
    // holds on the wall clock with a hardware deadline do stop it. Busy holds 0.05 buffers apart,
    // each burning about 42.7 ms of CPU, stop DSP even on the device's measure.
    const Case cases[] = {
        { "descheduled inside the callback", CallbackHold::asleep, nullptr, false, 3.0, false },
        { "the same delays on the wall clock, as a real device counts them", CallbackHold::asleep, &wallClock, true, 3.0, true },
        { "burning CPU beyond the deadline block after block", CallbackHold::busy, nullptr, false, 0.05, true },
    };

    // SIGUSR1 is routed to onSignal with SA_RESTART, so a system call the pump thread was in
    // resumes after the hold. The previous action is saved and put back after the cases.
    struct sigaction action {};
    action.sa_handler = &CallbackHold::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestDeviceConfig config = defaultConfig();
        config.hardwareDeadline = c.hardwareDeadline;
        createEngine(config);
        // nullptr leaves the device's own measure in place.
        engine->setClock(c.clock);
        // Sixteen 4096-tap FIR Blocks make the callback the bulk of the driving loop.
        Graph g = oneChannel();
        const auto fir = [](InsertedModuleSettings& p) { p.fir = { true, "long.txt", 48000, std::vector<float>(4096, 1.0e-4f) }; };
        // The direct in1 -> out1 wire from oneChannel is dropped; the FIR chain replaces it.
        g.settings.connections.clear();
        std::string upstream = "in1";
        for (int i = 1; i <= 16; ++i)
        {
            const auto id = "node" + std::to_string(i);
            g.block(id, ProcessingModuleKind::firFilter, fir);
            // Each FIR Block feeds the next, giving in1 -> node1 -> ... -> node16 -> out1.
            g.wire(upstream, id);
            upstream = id;
        }
        g.wire(upstream, "out1");
        // Started with 1024-sample buffers instead of the default 256.
        start(g, 48000.0, buffer);

        // The hold is armed only after start, pointing at this engine's counter and device.
        // heldCallback goes back to -1 so the previous case's last number cannot suppress a hold.
        CallbackHold::callbacksInFlight = &engine->getImpl().callbacksInFlight;
        CallbackHold::device = device;
        CallbackHold::heldCallback = -1;
        CallbackHold::mode = c.mode;
        CallbackHold::seconds = 2.0 * deadline;
        CallbackHold::landed = 0;
        // The pump drives the device from its own thread, and that thread is the one the signals
        // target.
        CallbackPump pump(*device, alternating(0.25f, buffer), 0, true, 0);
        // Four blocks run first, so the stream is running before any hold.
        pump.waitForBlocks(4);
        // Until the engine stopped, or (where nothing should stop it) five holds found the callback.
        // A hold can land in the callback's short unmeasured edges, so a stopping case keeps trying.
        for (int tries = 0; tries < 20000 && (c.stops || CallbackHold::landed.load() < 5) && engine->isRunning(); ++tries)
        {
            // The signal goes to the pump's thread, so the handler runs on the thread that may be
            // inside the callback.
            pthread_kill(pump.nativeHandle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::duration<double>(c.holdSpacing * deadline));
        }
        pump.stop();
        // Cleared after the pump stops and before the engine is destroyed, so any late signal
        // finds nullptr and returns.
        CallbackHold::callbacksInFlight = nullptr;

        // On the wall clock this machine's own load may stop DSP before a hold lands.
        EXPECT_GE(CallbackHold::landed.load(), c.stops ? (c.clock != nullptr ? 0 : 4) : 5);
        EXPECT_EQ(engine->isRunning(), ! c.stops);
        EXPECT_EQ(engine->getPendingSafetyStop(), c.stops ? safetyStopDeadlineMissed : 0);
        EXPECT_EQ(pump.allocations(), 0u) << "the callback allocates nothing";
        if (corvana::test::RealtimeGuard::countsLocks())
        {
            // Checked only where the guard can count locks: exactly one lock per callback.
            EXPECT_EQ(pump.locks(), static_cast<std::uint64_t>(pump.blockCount()))
                << "the only lock is the device manager's own, once per callback";
        }
        engine.reset();
    }
    // Puts back the SIGUSR1 action saved before the cases.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(SafetyStopTest, BlockLongerThanTheScratchIsAnUnsupportedFormat)
{
    start(oneChannel());
    // A 2048-sample block. The outputs are prefilled with 0.7, so silence afterwards shows the
    // engine wrote zeros into them.
    std::vector<float> in(2048, 0.25f);
    std::vector<std::vector<float>> outs(4, std::vector<float>(2048, 0.7f));
    // Four inputs and four outputs, the test device's channel count, with every input reading the
    // same buffer.
    std::vector<const float*> inPointers(4, in.data());
    std::vector<float*> outPointers;
    for (auto& o : outs)
        outPointers.push_back(o.data());
    // processBlock still returns true; the refusal shows only in the safety stop and the cleared
    // outputs.
    ASSERT_TRUE(device->processBlock(inPointers.data(), outPointers.data(), 2048));
    EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopUnsupportedFormat);
    EXPECT_TRUE(silent(outs));
}

TEST_F(SafetyStopTest, DeviceEventsWhileRunning)
{
    struct Case
    {
        const char* name;
        std::function<void(TestAudioDevice&)> event;
        int code;
        const char* statusWord;
    };
    // A restart at another rate while running reports the rate change instead of the stop, and the
    // status reads Active because the device runs again.
    const Case cases[] = {
        { "stop", [](TestAudioDevice& d) { d.simulateStop(); }, safetyStopDeviceStopped, "Stopped" },
        { "error", [](TestAudioDevice& d) { d.simulateError("The cable fell out."); }, safetyStopDeviceError, "Error" },
        { "restart at another rate replaces the stop", [](TestAudioDevice& d) { d.simulateRestart(44100.0, 256); },
          safetyStopSampleRateChanged, "Active" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        createEngine();
        start(oneChannel());
        // 1024 samples run first, so the event arrives with DSP running.
        process({ alternating(0.5f, 1024) }, 1024);
        c.event(*device);
        EXPECT_EQ(engine->getPendingSafetyStop(), c.code);
        EXPECT_FALSE(engine->isRunning());
        EXPECT_TRUE(engine->isMasterMuted());
        EXPECT_EQ(engine->getProcessingStatus().status, c.statusWord);
    }
}

// With DSP stopped, a device that stops and starts again at the same rate (as
// JACK's client does when its ports are reconnected) took nothing away; one
// that stays stopped, or comes back at another rate, is still a safety stop.
TEST_F(SafetyStopTest, DeviceEventsWhileStopped)
{
    struct Case
    {
        const char* name;
        bool mutedBefore;
        std::function<void(TestAudioDevice&)> event;
        int code;
        bool mutedAfter;
    };
    const Case cases[] = {
        { "restart at the same rate", false, [](TestAudioDevice& d) { d.simulateRestart(48000.0, 256); }, 0, false },
        { "restart at the same rate, muted before", true, [](TestAudioDevice& d) { d.simulateRestart(48000.0, 512); }, 0, true },
        { "stop", false, [](TestAudioDevice& d) { d.simulateStop(); }, safetyStopDeviceStopped, true },
        { "restart at another rate", false, [](TestAudioDevice& d) { d.simulateRestart(44100.0, 256); }, safetyStopSampleRateChanged, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        createEngine();
        openDevice(48000.0, 256);
        apply(oneChannel());
        // Sets the starting mute, so each case shows whether the event forced the mute on.
        engine->setMasterMute(c.mutedBefore);
        c.event(*device);
        EXPECT_EQ(engine->getPendingSafetyStop(), c.code);
        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(engine->isMasterMuted(), c.mutedAfter);
    }
}

TEST_F(SafetyStopTest, RestartAtTheSameRateIsNoRateChange)
{
    start(oneChannel());
    // While running, the same-rate restart counts as a device stop, not a rate change, and the new
    // 512-sample buffer is taken up.
    device->simulateRestart(48000.0, 512);
    EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopDeviceStopped);
    EXPECT_EQ(engine->getBufferSize(), 512);
}

TEST_F(SafetyStopTest, FirstCauseWinsUntilTaken)
{
    start(oneChannel());
    process({ alternating(0.5f, 1024) }, 1024);
    auto x = alternating(0.5f, 256);
    x[3] = std::numeric_limits<float>::quiet_NaN();
    // NaN comes first, then an error and a restart at 96 kHz; the pending code stays the first
    // one.
    process({ x }, 256);
    device->simulateError("later");
    device->simulateRestart(96000.0, 256);
    EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopNonFiniteOutput);

    // takeSafetyStop returns the code and clears it, but master mute stays on in the settings.
    EXPECT_EQ(engine->takeSafetyStop(), safetyStopNonFiniteOutput);
    EXPECT_EQ(engine->getPendingSafetyStop(), 0);
    EXPECT_TRUE(engine->getSettings().masterMute);
}

TEST_F(SafetyStopTest, RunDoesNotClearMasterMute)
{
    start(oneChannel());
    process({ alternating(0.5f, 1024) }, 1024);
    device->simulateError("glitch");
    ASSERT_FALSE(engine->isRunning());
    // Taking the stop raises the settings revision.
    const auto revision = engine->getSettingsRevision();
    EXPECT_EQ(engine->takeSafetyStop(), safetyStopDeviceError);
    EXPECT_GT(engine->getSettingsRevision(), revision);

    // Run starts DSP but leaves master mute on, so the 4096 samples that follow come out silent.
    run();
    EXPECT_TRUE(engine->isMasterMuted());
    auto out = process({ alternating(0.5f, 4096) }, 4096);
    EXPECT_TRUE(silent(out));

    engine->setMasterMute(false);
    out = process({ alternating(0.5f, 4096) }, 4096);
    // After unmuting, the last of 4096 samples is back at the full 0.5.
    EXPECT_NEAR(std::abs(out[0].back()), 0.5f, 1e-6);
}

// Run before anyone took the stop, then edits that publish the project (whose
// master mute is off): the tripped outputs stay silent until the user unmutes.
TEST_F(SafetyStopTest, NoPublishUnmutesATrippedOutput)
{
    auto graph = oneChannel();
    // The project itself has master mute off, so a publish would show it if it could clear the
    // tripped mute.
    graph.settings.masterMute = false;
    start(graph);
    process({ alternating(0.5f, 1024) }, 1024);
    device->simulateError("glitch");
    ASSERT_FALSE(engine->isRunning());
    // Run is called without taking the stop first, and Run clears the pending code.
    run();
    EXPECT_EQ(engine->getPendingSafetyStop(), 0) << "Run cleared the code before it was taken";

    std::string error;
    // A direct edit, then one that publishes the whole project; neither turns the mute off.
    ASSERT_TRUE(engine->setParameter("masterVolumeDb", -1.0, error)) << error;
    ASSERT_TRUE(engine->setParameter("outputs.0.eqBandCount", 2, error)) << error; // publishes the project
    EXPECT_TRUE(engine->isMasterMuted());
    auto out = process({ alternating(0.5f, 4096) }, 4096);
    EXPECT_TRUE(silent(out));

    engine->setMasterMute(false);
    out = process({ alternating(0.5f, 4096) }, 4096);
    // The limit is 0.4 rather than 0.5 because master volume is now -1 dB: 0.5 * 10^(-1/20) is
    // about 0.446.
    EXPECT_GT(std::abs(out[0].back()), 0.4f);
}

// A second Run while running changes nothing: no new fade-in, no reset states.
TEST_F(SafetyStopTest, RunWhileRunningLeavesTheStreamAlone)
{
    auto graph = oneChannel();
    graph.settings.masterMute = false;
    start(graph);
    // 4096 samples of 0.1 settle the stream. A second Run must not restart the fade-in, so the
    // very first sample of the next block is already 0.1.
    process({ constant(0.1f, 4096) }, 4096);
    run();
    const auto out = process({ constant(0.1f, 256) }, 256);
    EXPECT_NEAR(out[0].front(), 0.1f, 1e-6);
}

TEST_F(SafetyStopTest, EveryCodeHasItsMessage)
{
    EXPECT_EQ(AudioEngine::safetyStopMessage(1), "Safety stop: The audio device was disconnected or stopped. Master Mute is on. Check the device, then press Run manually.");
    EXPECT_EQ(AudioEngine::safetyStopMessage(3), "Safety stop: The audio device sample rate changed. Master Mute is on. Check the FIR sample rates, then press Run manually.");
    EXPECT_EQ(AudioEngine::safetyStopMessage(6), "Safety stop: DSP processing exceeded the audio buffer deadline. Master Mute is on. Increase the buffer size, then press Run manually.");
    EXPECT_EQ(AudioEngine::safetyStopMessage(8), "Safety stop: A sustained DC offset was detected at a DSP output. Master Mute is on. Check the signal source and filters, then press Run manually.");
    // rfind with position 0 checks that each message for codes 1 to 8 starts with the prefix.
    for (int code = 1; code <= 8; ++code)
        EXPECT_EQ(AudioEngine::safetyStopMessage(code).rfind("Safety stop: ", 0), 0u) << code;
    // Code 0, meaning no stop, has an empty message.
    EXPECT_TRUE(AudioEngine::safetyStopMessage(0).empty());
}

TEST_F(SafetyStopTest, RunRefusals)
{
    // Refusals come in order: device format, supported rate, a non-empty project, filled module
    // slots, FIR design rate.
    std::string error;
    // No device at all: the format check comes first.
    EXPECT_FALSE(engine->setRunning(true, error));
    EXPECT_EQ(error, "Select a 44.1, 48, or 96 kHz device with a 32\xe2\x80\x93" "1024 sample buffer.");

    // 88.2 kHz opens the device but leaves the status at Error, and Run is refused.
    openDevice(88200.0, 256);
    EXPECT_EQ(engine->getProcessingStatus().status, "Error");
    EXPECT_FALSE(engine->setRunning(true, error));
    EXPECT_EQ(error, "Only 44.1, 48, or 96 kHz and 32\xe2\x80\x93" "1024 sample buffers are supported.");

    openDevice(48000.0, 256);
    EXPECT_EQ(engine->getProcessingStatus().status, "Active");
    EXPECT_EQ(engine->getProcessingStatus().detail, "Started Test Device at 48000 Hz / 256 samples.");
    EXPECT_FALSE(engine->setRunning(true, error));
    EXPECT_EQ(error, "Add an Input, Output, or DSP Block before starting DSP.");

    Graph g = oneChannel();
    // A default InsertedModuleSettings is an empty Choose Module slot on output 0, which the
    // message calls OUT1.
    g.settings.outputs[0].insertedModules.push_back({});
    apply(g);
    EXPECT_FALSE(engine->setRunning(true, error));
    EXPECT_EQ(error, "Cannot start DSP because OUT1 contains an empty Choose Module slot. Choose a module type or delete the empty module.");

    Graph fir = oneChannel();
    fir.block("node1", ProcessingModuleKind::firFilter).wire("in1", "node1");
    apply(fir);
    // Loaded while the device ran at 44.1 kHz: blocks Run at 48 kHz.
    engine->applyParameterEdit([](AppSettings& s) {
        // nodes[2] is node1 here, after in1 and out1. Its FIR claims a 44.1 kHz design while the
        // device runs at 48 kHz.
        s.nodes[2].processor.fir.fileName = "room.txt";
        s.nodes[2].processor.fir.sampleRateHz = 44100;
    });
    EXPECT_FALSE(engine->setRunning(true, error));
    EXPECT_EQ(error, "The FIR design sample rate does not match the audio device sample rate.");
}

TEST_F(SafetyStopTest, AudioSetupChangeWhileRunningStopsWithoutASafetyStop)
{
    start(oneChannel());
    process({ alternating(0.5f, 1024) }, 1024);
    // Changing the audio setup while running stops and mutes DSP without leaving a safety stop
    // code. The new rate and buffer take effect.
    openDevice(96000.0, 128);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(engine->isMasterMuted());
    EXPECT_EQ(engine->getPendingSafetyStop(), 0);
    EXPECT_EQ(engine->getSampleRate(), 96000.0);
    EXPECT_EQ(engine->getBufferSize(), 128);
}

TEST_F(SafetyStopTest, AudioSetupRefusals)
{
    std::string error;
    // Builds the setup object setAudioSetup parses: driver type, device names, rate and buffer
    // size.
    const auto setup = [](const char* type, const char* in, const char* out, double rate, int buffer) {
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty("type", type);
        o->setProperty("inputDeviceName", in);
        o->setProperty("outputDeviceName", out);
        o->setProperty("sampleRate", rate);
        o->setProperty("bufferSize", buffer);
        return juce::var(o.get());
    };
    // An empty var is no setup at all.
    EXPECT_FALSE(engine->setAudioSetup({}, error));
    EXPECT_EQ(error, "Invalid audio setup.");
    // 22050 Hz is outside the allowed rates. A 2048-sample buffer is refused too, though its
    // message is not checked.
    EXPECT_FALSE(engine->setAudioSetup(setup("Test", "Test Device", "Test Device", 22050, 256), error));
    EXPECT_EQ(error, "Choose input/output devices, 44.1, 48, or 96 kHz, and a 32\xe2\x80\x93" "1024 sample buffer.");
    EXPECT_FALSE(engine->setAudioSetup(setup("Test", "Test Device", "Test Device", 48000, 2048), error));
    EXPECT_FALSE(engine->setAudioSetup(setup("Nope", "Test Device", "Test Device", 48000, 256), error));
    EXPECT_EQ(error, "The selected audio driver is not available.");
    // The Test driver offers no Computer Audio input.
    EXPECT_FALSE(engine->setAudioSetup(setup("Test", "Computer Audio", "Test Device", 48000, 256), error));
    EXPECT_EQ(error, "Computer Audio is not available with the selected audio driver.");
    // Input and output are named differently, which this driver refuses.
    EXPECT_FALSE(engine->setAudioSetup(setup("Test", "Other", "Test Device", 48000, 256), error));
    EXPECT_EQ(error, "The selected audio driver requires one device for both input and output.");
    // As a JSON string.
    EXPECT_TRUE(engine->setAudioSetup(juce::JSON::toString(setup("Test", "Test Device", "Test Device", 44100, 64)), error)) << error;
    EXPECT_EQ(engine->getSampleRate(), 44100.0);
}

TEST_F(SafetyStopTest, AudioSetupJsonListsDriversDevicesAndChannels)
{
    // One driver type, Test, listing one device with four input and four output channels.
    openDevice();
    const auto json = engine->audioSetupJson();
    EXPECT_EQ(json["currentType"].toString(), "Test");
    EXPECT_EQ(json["inputDeviceName"].toString(), "Test Device");
    EXPECT_EQ(static_cast<double>(json["sampleRate"]), 48000.0);
    EXPECT_EQ(static_cast<int>(json["bufferSize"]), 256);
    const auto* types = json["types"].getArray();
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->size(), 1);
    const auto& type = types->getReference(0);
    EXPECT_EQ(type["name"].toString(), "Test");
    EXPECT_FALSE(static_cast<bool>(type["separateInputsAndOutputs"]));
    EXPECT_FALSE(static_cast<bool>(type["computerAudioAvailable"]));
    EXPECT_EQ(type["inputDevices"][0].toString(), "Test Device");
    EXPECT_EQ(static_cast<int>(type["inputDeviceChannelCounts"][0]), 4);
    EXPECT_EQ(static_cast<int>(type["outputDeviceChannelCounts"][0]), 4);
}

// The tests' sound server socket is served by nobody (PrivateAudio.h).
TEST_F(SafetyStopTest, WithoutASoundServerComputerAudioIsNotOfferedNorTaken)
{
    TestDeviceConfig config = defaultConfig();
    // With this engine the Test type reports separate inputs and outputs, yet Computer Audio is
    // still not offered.
    createEngine(config, true);
    openDevice();
    const auto json = engine->audioSetupJson();
    const auto& type = json["types"][0];
    EXPECT_TRUE(static_cast<bool>(type["separateInputsAndOutputs"]));
    EXPECT_FALSE(static_cast<bool>(type["computerAudioAvailable"]));
    ASSERT_EQ(type["inputDevices"].size(), 1);
    EXPECT_EQ(type["inputDevices"][0].toString(), "Test Device");

    // A page with an old list asks anyway: refused, nothing changes.
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty("type", "Test");
    o->setProperty("inputDeviceName", "Computer Audio");
    o->setProperty("outputDeviceName", "Test Device");
    o->setProperty("sampleRate", 48000);
    o->setProperty("bufferSize", 256);
    std::string error;
    // Refused with the sound-server message. The input device and its four active channels stay as
    // they were.
    EXPECT_FALSE(engine->setAudioSetup(juce::var(o.get()), error));
    EXPECT_EQ(error, "Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running.");
    EXPECT_FALSE(engine->isComputerAudioInput());
    EXPECT_EQ(engine->audioSetupJson()["inputDeviceName"].toString(), "Test Device");
    EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 4);
}

TEST_F(SafetyStopTest, DeviceStateCarriesTheComputerAudioFlag)
{
    // openAudioDevice returns an empty message on success. It opens the device at 48 kHz with
    // 256-sample buffers and all four channels in each direction.
    ASSERT_TRUE(engine->openAudioDevice(nullptr).isEmpty());
    EXPECT_EQ(engine->getPendingSafetyStop(), 0) << "opening is no safety stop";
    EXPECT_EQ(engine->getSampleRate(), 48000.0);
    EXPECT_EQ(engine->getBufferSize(), 256);
    auto* open = engine->getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->getActiveInputChannels().countNumberOfSetBits(), 4);
    EXPECT_EQ(open->getActiveOutputChannels().countNumberOfSetBits(), 4);
    // The saved device state carries a computerAudioInput attribute, false for this device.
    const auto state = engine->createAudioDeviceState();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->hasAttribute("computerAudioInput"));
    EXPECT_FALSE(state->getBoolAttribute("computerAudioInput"));
}
} // namespace speaker::test

namespace speaker::test
{
// What reaches the user says what failed and what to do, with the device
// layer's own words inside.
TEST_F(SafetyStopTest, DeviceFailuresSayWhatFailedAndWhatToDo)
{
    auto failing = defaultConfig();
    // The device layer's open error appears in parentheses inside the user message.
    failing.openError = "no channels";
    createEngine(failing);
    const std::string openFailure = "The audio device could not be opened (no channels). Choose a device in Audio Setup.";
    EXPECT_EQ(engine->openAudioDevice(nullptr).toStdString(), openFailure);

    juce::DynamicObject::Ptr setup = new juce::DynamicObject();
    setup->setProperty("type", TestAudioDeviceType::kDefaultTypeName);
    setup->setProperty("inputDeviceName", failing.name);
    setup->setProperty("outputDeviceName", failing.name);
    setup->setProperty("sampleRate", 48000);
    setup->setProperty("bufferSize", 256);
    std::string error;
    // Opening the same failing device through setAudioSetup reports the same text.
    EXPECT_FALSE(engine->setAudioSetup(juce::var(setup.get()), error));
    EXPECT_EQ(error, openFailure);

    // A reported error loses its trailing period inside the parentheses. An empty one is described
    // as an unknown error.
    const std::pair<const char*, std::string> reported[] = {
        { "The cable fell out.", "The audio device reported an error (The cable fell out). Check the device, then choose it in Audio Setup." },
        { "", "The audio device reported an unknown error. Check the device, then choose it in Audio Setup." },
    };
    for (const auto& [raw, expected] : reported)
    {
        createEngine();
        start(oneChannel());
        // The error comes before the stop. The pending stop is then taken, and Run is still
        // refused with the error's text.
        device->simulateError(raw);
        device->simulateStop();
        engine->takeSafetyStop();
        error.clear();
        EXPECT_FALSE(engine->setRunning(true, error));
        EXPECT_EQ(error, expected);
    }
}
} // namespace speaker::test
