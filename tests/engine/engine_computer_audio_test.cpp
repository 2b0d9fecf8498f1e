// Computer Audio end to end: a private sound server, an ordinary client
// (pacat) playing a tone into it, the engine capturing it on the test device.

#include "EngineTestSupport.h"
#include "support/RealtimeGuard.h"
#include "support/SoundServer.h"

#include "engine/ComputerAudioCapture.h"

#include <cmath>
#include <cstdio>

namespace speaker::test
{
namespace
{
using corvana::test::findProgram;
using corvana::test::SoundServer;
using corvana::test::spawnProgram;
using corvana::test::stopProcess;

// Name of the virtual output the capture creates on the sound server; the checks below compare the
// server's default sink and the player's stream against it.
constexpr const char* kVirtual = ComputerAudioCapture::kVirtualSinkName;

// A process that holds a running capture until it is killed: this test
// program started again with CORVANA_TEST_HOLD_CAPTURE naming the server.
[[maybe_unused]] const bool holdingCapture = [] {
    // This runs during static initialisation in every run of this test program. Without the
    // variable it returns false and the tests run normally. With it, the process points PulseAudio
    // clients at the named server, starts a capture and sleeps forever, so the test below can kill
    // it while it is capturing.
    const char* server = std::getenv("CORVANA_TEST_HOLD_CAPTURE");
    if (server == nullptr)
        return false;
    setenv("PULSE_SERVER", server, 1);
    // Static, so the capture outlives the lambda; the process never leaves the loop below anyway.
    static ComputerAudioCapture capture;
    std::string error;
    // On failure the error goes to stdout, which the parent collects in holder.log and prints when
    // its wait fails. _Exit ends the process without running static destructors.
    if (! capture.start(48000.0, 256, error))
    {
        std::printf("%s\n", error.c_str());
        std::_Exit(1);
    }
    // Flushed at once because a process ended by SIGKILL never flushes its buffered output.
    std::printf("capturing\n");
    std::fflush(stdout);
    for (;;)
        pause();
}();

template <typename Condition>
bool waitFor(Condition condition, double seconds = 5.0)
{
    // Polls every 20 ms, so seconds * 50 tries. The default 5 s gives 250 polls, plus one last
    // check after the final sleep.
    for (int i = 0; i < static_cast<int>(seconds * 50); ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class ComputerAudioServerTest : public EngineTest
{
protected:
    // Builds a Test-type setup with the given input and this fixture's own output at 48 kHz and
    // 256 samples. device is read again afterwards because a setup change can replace the current
    // device.
    bool choose(const juce::String& input, std::string& error)
    {
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty("type", "Test");
        o->setProperty("inputDeviceName", input);
        o->setProperty("outputDeviceName", deviceConfig.name);
        o->setProperty("sampleRate", 48000);
        o->setProperty("bufferSize", 256);
        const bool ok = engine->setAudioSetup(juce::var(o.get()), error);
        device = dynamic_cast<TestAudioDevice*>(engine->getDeviceManager().getCurrentAudioDevice());
        return ok;
    }

    // Runs the device at about real time from its own thread.
    std::unique_ptr<CallbackPump> pumpInRealTime(size_t capacity)
    {
        return std::make_unique<CallbackPump>(*device, std::vector<float>(), capacity, true, 5333);
    }
};
} // namespace

TEST_F(ComputerAudioServerTest, OtherApplicationsPlayOnlyThroughTheEngineAndGetTheirOutputBack)
{
    // findProgram gives an empty File when the program is not found, which the assert compares
    // against.
    const auto pacat = findProgram("pacat");
    ASSERT_NE(pacat, juce::File()) << "pulseaudio-utils is missing";
    SoundServer server;
    ASSERT_TRUE(server.isReady()) << server.log();

    // An ordinary client plays 20 s of a 1 kHz tone at half scale into the default output.
    const auto tone = server.folder.getChildFile("tone.raw");
    {
        // 20 s of interleaved stereo: 48000 * 20 frames * 2 channels = 1,920,000 samples. Each
        // frame writes the same value to left and right. 16384 is half of the 32768 full scale.
        std::vector<std::int16_t> samples(48000 * 20 * 2);
        for (size_t k = 0; k < samples.size() / 2; ++k)
            samples[2 * k] = samples[2 * k + 1]
                = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * static_cast<double>(k) / 48000.0)));
        tone.replaceWithData(samples.data(), samples.size() * sizeof(std::int16_t));
    }
    auto player = spawnProgram({ pacat.getFullPathName().toStdString(), "--playback", "--raw", "--format=s16le", "--rate=48000",
                                 "--channels=2", "--client-name=Music Player" },
                               server.environment(), server.folder.getChildFile("player.log"), tone);
    // The player must reach the server's own "speakers" output before the engine exists, so any
    // later move of its stream is the engine's doing.
    ASSERT_TRUE(waitFor([&] { return server.streamSinks("Music Player") == juce::StringArray { "speakers" }; })) << server.streamSinks("Music Player").joinIntoString(",");

    createEngine(defaultConfig(), true);
    openDevice();
    const auto json = engine->audioSetupJson();
    const auto& type = json["types"][0];
    EXPECT_TRUE(static_cast<bool>(type["computerAudioAvailable"]));
    // The device's own input comes first and Computer Audio second, at index 1, offered with two
    // channels.
    ASSERT_EQ(type["inputDevices"].size(), 2);
    EXPECT_EQ(type["inputDevices"][1].toString(), "Computer Audio");
    EXPECT_EQ(static_cast<int>(type["inputDeviceChannelCounts"][1]), 2);

    // Choosing it: the tone now plays into the virtual output only.
    std::string error;
    ASSERT_TRUE(choose("Computer Audio", error)) << error;
    EXPECT_TRUE(engine->isComputerAudioInput());
    EXPECT_EQ(server.defaultSink(), kVirtual);
    EXPECT_EQ(server.streamSinks("Music Player"), juce::StringArray { kVirtual }) << "the playing stream moved";
    // With Computer Audio chosen, no hardware input channel of the device is left active.
    EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 0);

    // One input wired straight to one output, so the captured tone reaches out1 with no processing
    // between.
    apply(Graph(1, 1).input("in1", 0).output("out1", 0).wire("in1", "out1"));
    engine->setMasterMute(false);
    run();
    {
        auto pump = pumpInRealTime(48000 * 4);
        // Waits for 3 s of output (144000 samples) out of 4 s of capacity. The limit is 10 s
        // because the pump runs at about real time.
        ASSERT_TRUE(waitFor([&] { return pump->samplesWritten() >= 48000 * 3; }, 10.0));
        pump->stop();
        // The level of the blocks that carried audio: a capture thread starved
        // by a busy machine leaves silent blocks, which say nothing of the gain.
        double sum = 0.0;
        int carried = 0;
        // Only the third second is measured, samples 96000 to 144000. (144000 - 96000) / 256 =
        // 187.5, so the loop runs 188 blocks. The last block starts at 143872 and reads up to
        // 144128, still inside the 4 s capacity.
        for (size_t block = 48000 * 2; block < 48000 * 3; block += 256)
        {
            double blockSum = 0.0;
            for (size_t k = block; k < block + 256; ++k)
                blockSum += static_cast<double>(pump->output()[k]) * pump->output()[k];
            if (blockSum > 0.0)
                sum += blockSum, ++carried;
        }
        // A half-scale sine has RMS 0.5 / sqrt(2) ≈ 0.354. A result of 0 dB therefore means the
        // tone passes capture and graph at unity gain. Only blocks that carried audio are
        // averaged.
        const double db = 20.0 * std::log10(std::sqrt(sum / (carried * 256.0)) / (0.5 / std::sqrt(2.0)));
        std::printf("1 kHz tone through the capture: %+.3f dB in %d of 188 blocks\n", db, carried);
        EXPECT_GT(carried, 150);
        EXPECT_NEAR(db, 0.0, 0.5);
        EXPECT_EQ(pump->allocations(), 0u) << "the audio callback allocates nothing";
        // Locks are checked only where RealtimeGuard can count them; one lock per block is the
        // allowance.
        if (corvana::test::RealtimeGuard::countsLocks())
        {
            EXPECT_EQ(pump->locks(), static_cast<std::uint64_t>(pump->blockCount()))
                << "the audio callback takes no locks but the device manager's own";
        }
    }
    // The engine is stopped before the input changes back.
    ASSERT_TRUE(engine->setRunning(false, error));

    // Back to the device's own inputs: the user's output and streams return.
    ASSERT_TRUE(choose("Test Device", error)) << error;
    // Leaving Computer Audio restores the default sink and moves the stream back. It also removes
    // the virtual output altogether.
    EXPECT_EQ(server.defaultSink(), "speakers");
    EXPECT_EQ(server.streamSinks("Music Player"), juce::StringArray { "speakers" });
    EXPECT_FALSE(server.sinkNames().contains(kVirtual));

    // Killed while capturing: the virtual output stays behind until the next start.
    auto holder = spawnProgram({ juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString() },
                               { std::string("CORVANA_TEST_HOLD_CAPTURE=") + std::getenv("PULSE_SERVER") }, server.folder.getChildFile("holder.log"));
    // The child is this program run again with the hold variable, so holdingCapture takes over
    // before any test. The default sink turning virtual shows that its capture has started.
    ASSERT_TRUE(waitFor([&] { return server.defaultSink() == kVirtual; })) << server.folder.getChildFile("holder.log").loadFileAsString();
    // SIGKILL leaves the child no chance to undo its changes, so the virtual sink and the moved
    // stream stay behind.
    stopProcess(holder, SIGKILL);
    EXPECT_EQ(server.defaultSink(), kVirtual);
    EXPECT_EQ(server.streamSinks("Music Player"), juce::StringArray { kVirtual });
    ASSERT_TRUE(choose("Computer Audio", error)) << error;
    // Starting again removes the leftover, so exactly one virtual output sits beside speakers.
    EXPECT_EQ(server.sinkNames().joinIntoString(","), juce::String("speakers,") + kVirtual) << "the leftover is gone, one virtual output";
    ASSERT_TRUE(choose("Test Device", error)) << error;
    // The restored default is the one remembered from before the killed process, not the leftover
    // virtual sink.
    EXPECT_EQ(server.defaultSink(), "speakers") << "the default from before the killed process";
    EXPECT_EQ(server.streamSinks("Music Player"), juce::StringArray { "speakers" });
    EXPECT_EQ(server.sinkNames(), juce::StringArray { "speakers" });
    // The player is stopped here because the last part takes the whole server away.
    stopProcess(player);

    // The sound server goes away while capturing: safety stop 5 within half a second of audio.
    ASSERT_TRUE(choose("Computer Audio", error)) << error;
    engine->setMasterMute(false);
    run();
    {
        // A capacity of one block: this part counts blocks and never reads the output.
        auto pump = pumpInRealTime(256);
        // 40 blocks of audio run before the server stops.
        pump->waitForBlocks(40);
        ASSERT_TRUE(engine->isRunning());
        server.stop();
        const auto stoppedAt = pump->blockCount();
        const bool tripped = waitFor([&] { return engine->getPendingSafetyStop() != 0; });
        ASSERT_TRUE(tripped) << server.log();
        // Blocks since the stop become seconds at 256 / 48000 each. For example, 100 blocks ≈
        // 0.533 s, inside the 0.6 s limit below.
        const double seconds = static_cast<double>(pump->blockCount() - stoppedAt) * 256.0 / 48000.0;
        std::printf("safety stop %.3f s of audio after the sound server stopped\n", seconds);
        EXPECT_EQ(engine->getPendingSafetyStop(), safetyStopCaptureStalled);
        EXPECT_LE(seconds, 0.6);
        EXPECT_TRUE(engine->isMasterMuted());
        EXPECT_FALSE(engine->isRunning());
    }
    EXPECT_EQ(AudioEngine::safetyStopMessage(safetyStopCaptureStalled),
              "Safety stop: Computer Audio capture stopped responding. Master Mute is on. Press Run to restart the capture stream manually.");
    // Run again says why it cannot restart the capture.
    error.clear();
    // With the server gone, Run fails and the error names the missing sound server.
    EXPECT_FALSE(engine->setRunning(true, error));
    EXPECT_EQ(error, "Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running.");
}

TEST(ComputerAudioCaptureTest, TheSoundServerAsTheEngineOutputWouldFeedBack)
{
    // Outputs named after a sound server or its ALSA bridge count as feeding back. Engine output
    // sent there would be captured again by Computer Audio.
    for (const auto* name : { "PulseAudio Sound Server", "pulse", "PipeWire Sound Server", "Default ALSA Output (currently PipeWire Media Server)" })
        EXPECT_TRUE(ComputerAudioCapture::outputFeedsBack(name)) << name;
    // Plain hardware and test devices do not feed back.
    for (const auto* name : { "system", "HDA Intel PCH, ALC892 Analog", "Test Device" })
        EXPECT_FALSE(ComputerAudioCapture::outputFeedsBack(name)) << name;
}
} // namespace speaker::test
