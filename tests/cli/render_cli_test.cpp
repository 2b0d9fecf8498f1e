/*
 * Runs corvana-cli render on a small project in which input 1 feeds output 1 directly and output 2
 * through a -6 dB gain node, then reads the WAV it writes back with JUCE's reader. The fixture
 * writes the project and mono 32-bit input WAVs at kRate into the test folder. readWav returns an
 * empty buffer when the output cannot be read, so failed renders show up as size mismatches. Later
 * tests hand-build WAV headers whose data chunk claims more than the file holds, refuse inputs and
 * outputs that cannot be used, and check that a failed or killed render leaves the old OUT in
 * place and that its hidden sibling is removed by the next write.
 */
#include "cli/CliTest.h"

#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>

using namespace speaker;

namespace
{
// Sample rate of every WAV this file writes; tone() and the rate check depend on it.
constexpr double kRate = 48000.0;

class RenderCli : public corvana::test::CliTest
{
protected:
    // Input 1 feeds output 1 directly and output 2 through a -6 dB Gain Block.
    std::string writeProject()
    {
        auto project = makeDefaultSettings("mono", { 2 });
        CanvasNodeSettings gain;
        gain.id = "node1";
        gain.processor.id = "node1";
        gain.processor.kind = static_cast<int>(ProcessingModuleKind::gain);
        gain.processor.gainDb = -6.0;
        project.nodes.push_back(gain);
        // The second default connection is redirected into node1, and connection3 carries node1 on
        // to out2, so out2 hears the input through the gain.
        project.connections[1].target = "node1";
        project.connections.push_back({ "connection3", "node1", "out2", "", "" });
        std::string error;
        // A failed write is reported through the EXPECT with the error text it fills in.
        EXPECT_TRUE(writeTextFileAtomically(folder.getChildFile("gain.corv"), projectJsonText(settingsToVar(project, true)), error)) << error;
        return pathIn("gain.corv");
    }

    std::string writeWav(const std::string& name, const std::function<float(int)>& sample, int length)
    {
        juce::AudioBuffer<float> buffer(1, length);
        for (int i = 0; i < length; ++i)
            buffer.setSample(0, i, sample(i));
        const auto file = folder.getChildFile(name);
        juce::WavAudioFormat wav;
        // The writer is created on a raw stream released from its unique_ptr: 32-bit mono at
        // kRate, with no metadata.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(file.createOutputStream().release(), kRate, 1, 32, {}, 0));
        EXPECT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(buffer, 0, length);
        // The writer's unique_ptr is destroyed as this function returns, which finishes the WAV
        // file before the path reaches the CLI.
        return file.getFullPathName().toStdString();
    }

    juce::AudioBuffer<float> readWav(const std::string& path, double& rate)
    {
        juce::WavAudioFormat wav;
        // The `true` argument lets the reader delete the stream if opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(juce::File(path).createInputStream().release(), true));
        juce::AudioBuffer<float> buffer;
        // An unreadable file gives a buffer with no channels or samples and leaves `rate`
        // unchanged.
        if (reader == nullptr)
            return buffer;
        rate = reader->sampleRate;
        buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        // Reads every sample from the start, filling both left and right channels from the reader.
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }
};

// A 1 kHz sine at 48 kHz has 48 samples per cycle; its peak is 0.5.
float tone(int i) { return 0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / kRate)); }
} // namespace

TEST_F(RenderCli, RendersEveryUsedOutputAndReportsTheLoad)
{
    const auto project = writeProject();
    // 24000 samples is half a second.
    const auto in = writeWav("tone.wav", tone, 24000);
    const auto out = pathIn("out.wav");
    const auto r = run({ "render", project, in, out, "--buffer", "64" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("DSP load mean"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("deadline misses"), std::string::npos) << r.out;

    double rate = 0;
    const auto rendered = readWav(out, rate);
    ASSERT_EQ(rendered.getNumChannels(), 2);
    ASSERT_EQ(rendered.getNumSamples(), 24000);
    EXPECT_EQ(rate, kRate);
    // After the run fade-in the direct output is the input and the other carries -6 dB.
    for (int i = 4800; i < 24000; ++i)
    {
        // Checks run from sample 4800 (0.1 s) on, to 1e-6.
        ASSERT_NEAR(rendered.getSample(0, i), tone(i), 1e-6) << i;
        // -6 dB is a factor of 10^(-6/20), about 0.501.
        ASSERT_NEAR(rendered.getSample(1, i), tone(i) * std::pow(10.0f, -6.0f / 20.0f), 1e-6) << i;
    }
}

TEST_F(RenderCli, ASafetyStopEndsTheRenderWithItsMessage)
{
    // One second of a constant 0.5 is the sustained DC offset that triggers the stop, so the
    // render exits with code 1.
    const auto in = writeWav("dc.wav", [](int) { return 0.5f; }, 48000);
    const auto r = run({ "render", writeProject(), in, pathIn("out.wav") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Safety stop: A sustained DC offset was detected at a DSP output. Master Mute is on. "
                     "Check the signal source and filters, then press Run manually.\n");
}

TEST_F(RenderCli, RefusesBadInput)
{
    EXPECT_EQ(run({ "render", writeProject(), write("not.wav", "text"), pathIn("out.wav") }).err,
              "The input file is not a readable WAV file.\n");
    // A non-numeric --rate is a usage error with exit code 2, not a render failure.
    EXPECT_EQ(run({ "render", writeProject(), writeWav("t.wav", tone, 100), pathIn("o.wav"), "--rate", "fast" }).exitCode, 2);
    // "{}" carries no format version.
    EXPECT_EQ(run({ "render", write("p.corv", "{}"), writeWav("t.wav", tone, 100), pathIn("o.wav") }).err,
              "Unsupported project format version.\n");
}

// A PCM WAV header as written by hand: `dataBytes` is what the data chunk claims.
std::string wavHeader(int bits, juce::uint32 dataBytes)
{
    // Writes the 44-byte canonical PCM header with JUCE's little-endian writeInt and writeShort.
    // The RIFF size is fixed at 36 whatever the data, and the 16-byte fmt chunk gives format 1 and
    // one channel at 48000 Hz. The byte rate is 48000·bits/8 and the block align is bits/8,
    // followed by the data chunk id and its claimed size.
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt(36);
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort(1);
    out.writeInt(48000);
    out.writeInt(48000 * bits / 8);
    out.writeShort(static_cast<short>(bits / 8));
    out.writeShort(static_cast<short>(bits));
    out.write("data", 4);
    out.writeInt(static_cast<int>(dataBytes));
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// Data chunks that claim more than the file holds give the frames that exist;
// what cannot be read is refused with one line.
TEST_F(RenderCli, ReadsTheWavFramesThatExist)
{
    const auto project = writeProject();
    struct Case
    {
        const char* name;
        int bits;
        size_t dataBytes;
        int frames;
    };
    // Each file claims 0xffffffff data bytes but holds dataBytes of 0x10. With 8-bit samples, 100
    // bytes are 100 frames; with 16-bit samples, 100 bytes are 50 frames, and 101 bytes are still
    // 50 because the odd byte is not a whole frame.
    for (const auto& c : { Case { "lie8.wav", 8, 100, 100 }, Case { "lie16.wav", 16, 100, 50 }, Case { "lie16odd.wav", 16, 101, 50 } })
    {
        const auto in = folder.getChildFile(c.name);
        ASSERT_TRUE(in.replaceWithData((wavHeader(c.bits, 0xffffffffu) + std::string(c.dataBytes, '\x10')).data(),
                                       44 + c.dataBytes));
        const auto r = run({ "render", project, in.getFullPathName().toStdString(), pathIn("out.wav") });
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        double rate = 0;
        EXPECT_EQ(readWav(pathIn("out.wav"), rate).getNumSamples(), c.frames) << c.name;
    }

    const auto cut = folder.getChildFile("cut.wav");
    // The 24 bytes end right after the format tag and channel count, so the sample rate, byte
    // rate, block align and bit depth are absent.
    ASSERT_TRUE(cut.replaceWithData(wavHeader(16, 8).data(), 24)); // the format chunk claims 16 bytes that are not there
    const auto unreadable = pathIn("unreadable.wav");
    ASSERT_TRUE(juce::File(writeWav("private.wav", tone, 100)).copyFileTo(juce::File(unreadable)));
    // Mode 0 clears every permission bit.
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    // A FIFO exists but is not a regular file.
    ASSERT_EQ(mkfifo(pathIn("pipe.wav").c_str(), 0644), 0);
    const std::pair<std::string, std::string> refusals[] = {
        { cut.getFullPathName().toStdString(), "The input file is not a readable WAV file.\n" },
        { pathIn("pipe.wav"), "The input file is not a regular file.\n" },
        { pathIn("none.wav"), "The input file does not exist.\n" },
        { unreadable, "The input file could not be read: Permission denied.\n" },
    };
    for (const auto& [in, message] : refusals)
    {
        // runUnprivileged is used because a process running as root ignores mode 0, which would
        // defeat the permission case.
        const auto r = runUnprivileged({ "render", project, in, pathIn("out.wav") });
        EXPECT_EQ(r.exitCode, 1) << in;
        EXPECT_EQ(r.err, message) << in;
    }
}

// OUT is replaced whole or not at all: a folder is refused, and a write cut
// short by a full disk or a file-size limit leaves the old OUT and no sibling.
TEST_F(RenderCli, OutputIsReplacedWholeOrNotAtAll)
{
    const auto project = writeProject();
    const auto in = writeWav("tone.wav", tone, 24000);

    // A directory named like the output file.
    const auto outFolder = folder.getChildFile("out.wav");
    ASSERT_TRUE(outFolder.createDirectory());
    const auto refused = run({ "render", project, in, outFolder.getFullPathName().toStdString() });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "The destination out.wav is a folder, not a file.\n");
    EXPECT_TRUE(outFolder.isDirectory());
    ASSERT_TRUE(outFolder.deleteRecursively());

    const auto old = write("old.wav", "previous");
    // The second argument puts "ulimit -f 64; " before the command, capping the size of files the
    // render may write, so the 2-channel, 24000-frame output cannot be finished.
    const auto cut = run({ "render", project, in, old }, "ulimit -f 64; ");
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, "Writing old.wav failed: File too large. Nothing was replaced.\n");
    EXPECT_EQ(juce::File(old).loadFileAsString(), "previous");
    // Exactly three entries means the capped write left no temporary sibling behind.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3) << "gain.corv, tone.wav, old.wav, no sibling";

    // Without the cap, the same path is replaced by the full render.
    ASSERT_EQ(run({ "render", project, in, old }).exitCode, 0);
    double rate = 0;
    EXPECT_EQ(readWav(old, rate).getNumSamples(), 24000);
}

// kill -9 in the middle of a render leaves its sibling: hidden, not a
// project or WAV by its name, and gone with the next write into the folder.
TEST_F(RenderCli, ASiblingLeftByAKilledRenderGoesWithTheNextWrite)
{
    const auto project = writeProject();
    // Two minutes of tone with 32-sample buffers keeps the render running long enough to be killed
    // mid-write.
    const auto in = writeWav("long.wav", tone, 48000 * 120);
    const auto out = pathIn("out.wav");
    const std::string cli = CORVANA_CLI_PATH;
    std::vector<std::string> words { cli, "render", project, in, out, "--buffer", "32" };
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and standard error go to /dev/null so nothing blocks on a full
    // pipe.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The ".*" wildcard matches file names beginning with a dot, without searching subfolders.
    auto siblings = [&] { return folder.findChildFiles(juce::File::findFiles, false, ".*"); };
    // Polls every 5 ms, up to 3000 times (about 15 s), until the render's hidden sibling appears.
    for (int i = 0; i < 3000 && siblings().isEmpty(); ++i)
        juce::Thread::sleep(5);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit would mean the render finished, and the check below would say nothing about a
    // killed one.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before it was killed";
    const auto left = siblings();
    ASSERT_EQ(left.size(), 1);
    EXPECT_FALSE(left[0].hasFileExtension(".wav")) << left[0].getFileName();
    EXPECT_FALSE(juce::File(out).exists());

    // The sibling is backdated five minutes, and the next render into the folder must then remove
    // it.
    ASSERT_TRUE(left[0].setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5)));
    ASSERT_EQ(run({ "render", project, writeWav("short.wav", tone, 480), out }).exitCode, 0);
    EXPECT_TRUE(siblings().isEmpty());
}

TEST_F(RenderCli, ReferenceProjectRendersCleanly)
{
    const auto in = writeWav("tone.wav", tone, 9600);
    const auto r = run({ "render", reference("reference-3way-stereo.corv"), in, pathIn("out.wav"), "--buffer", "256" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double rate = 0;
    // The reference project renders six output channels.
    EXPECT_EQ(readWav(pathIn("out.wav"), rate).getNumChannels(), 6);
}
