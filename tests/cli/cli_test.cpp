/*
 * Runs the built command-line tool through CliTest::run, which single-quotes each argument, sends
 * stdout and stderr to temporary files and returns the exit status with both outputs. Exit code 0
 * means success and 1 means a failure reported as one line on stderr. Exit code 2 means a usage
 * error. Inputs are reference projects from the bench folder or scratch files written into a
 * per-test folder. Commands that could block get a "timeout 60 " prefix. Permission checks use
 * runUnprivileged, because root is not bound by file modes.
 */
#include "cli/CliTest.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using corvana::test::CliTest;

TEST_F(CliTest, CheckSummarisesTheReferenceProjects)
{
    const auto r = run({ "check", reference("reference-3way-stereo.corv") });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 only matches at the start, so this checks that the summary begins with
    // the name and the channel counts.
    EXPECT_EQ(r.out.rfind("Reference 3-way stereo: 2 inputs, 6 outputs, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" Subsystem"), std::string::npos);

    const auto max = run({ "check", reference("reference-8way-stereo-max.corv") });
    EXPECT_EQ(max.exitCode, 0) << max.err;
    // The largest reference project reports 16 outputs and 64 Blocks.
    EXPECT_NE(max.out.find("16 outputs, 64 Blocks"), std::string::npos) << max.out;
}

TEST_F(CliTest, CheckReportsTheReadersMessage)
{
    // Each row fails at a later stage of reading: not JSON at all; JSON but not an object; an
    // unknown schema version; version 3 without outputs; and both channel lists but no canvas.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "not json {", "The project file is not valid JSON." },
        { "[1, 2]", "The project root must be a JSON object." },
        { R"({"schemaVersion": 7, "inputs": [], "outputs": []})", "Unsupported project format version." },
        { R"({"schemaVersion": 3, "inputs": []})", "The project is missing its input or output configuration." },
        { R"({"schemaVersion": 3, "inputs": [], "outputs": []})", "The project is missing its canvas graph." },
    };
    for (const auto& [text, message] : cases)
    {
        // Every row overwrites the same broken.corv.
        const auto r = run({ "check", write("broken.corv", text) });
        EXPECT_EQ(r.exitCode, 1) << text;
        EXPECT_EQ(r.err, message + "\n") << text;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(CliTest, CheckFirPrintsTapsAndRate)
{
    // The header comment gives the rate, and each of the three remaining lines is one tap.
    const auto good = run({ "check-fir", write("woofer.txt", "# sample_rate_hz: 48000\n1.0\n0.5\n-0.25\n") });
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, "woofer.txt: 3 taps at 48000 Hz\n");

    // The error quotes the first token that does not parse as a number.
    const auto bad = run({ "check-fir", write("bad.txt", "# sample_rate_hz: 48000\nabc\n") });
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "Invalid FIR coefficient: abc\n");

    const auto missing = run({ "check-fir", folder.getChildFile("none.txt").getFullPathName().toStdString() });
    EXPECT_EQ(missing.err, "The FIR coefficient file does not exist.\n");
}

TEST_F(CliTest, UpgradeWritesTheCurrentFormatAndRefusesBrokenInput)
{
    const auto out = folder.getChildFile("upgraded.corv").getFullPathName().toStdString();
    const auto r = run({ "upgrade", reference("reference-3way-stereo.corv"), out });
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto written = juce::JSON::parse(juce::File(out).loadFileAsString());
    EXPECT_EQ(static_cast<int>(written["schemaVersion"]), 3);
    EXPECT_EQ(static_cast<int>(written["canvas"]["version"]), 6);
    EXPECT_TRUE(written["inputs"][0]["fir"]["coefficients"].isArray());
    EXPECT_EQ(run({ "check", out }).exitCode, 0);
    // Only the destination appears: the temporary sibling is gone.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1);

    // Upgrading the upgraded file changes nothing.
    const auto again = folder.getChildFile("again.corv").getFullPathName().toStdString();
    ASSERT_EQ(run({ "upgrade", out, again }).exitCode, 0);
    // Upgrading an already-current file gives byte-identical output.
    EXPECT_EQ(juce::File(again).loadFileAsString(), juce::File(out).loadFileAsString());

    const auto before = juce::File(out).loadFileAsString();
    // "{}" has no schemaVersion, so the upgrade is refused, and the existing destination must keep
    // its old content.
    const auto refused = run({ "upgrade", write("broken.corv", "{}"), out });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Unsupported project format version.\n");
    EXPECT_EQ(juce::File(out).loadFileAsString(), before);

    // A folder as the destination is refused with exit code 1.
    EXPECT_EQ(run({ "upgrade", out, folder.getFullPathName().toStdString() }).exitCode, 1);
}

TEST_F(CliTest, UsageErrorsExitWithTwo)
{
    // No arguments, an unknown command, check with no path, upgrade with only one path, and check
    // with an extra path.
    for (const auto& args : std::vector<std::vector<std::string>> { {}, { "frobnicate" }, { "check" }, { "upgrade", "a" }, { "check", "a", "b" } })
    {
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("usage: corvana-cli", 0), 0u) << r.err;
    }
}

namespace
{
// The same refusal text is expected from check and from upgrade, so it is shared.
const std::string kNotRegularProject = "The project file is not a regular file (a FIFO, device or socket), so it is not read.\n";
const std::string kNotRegularFir = "The FIR coefficient file is not a regular file (a FIFO, device or socket), so it is not read.\n";

// A file of `bytes` zeros that takes no room on disk.
std::string sparseFile(const juce::File& file, juce::int64 bytes)
{
    // truncate extends the empty file to the full length without writing any data. EXPECT is used
    // because the helper returns a value, which ASSERT does not allow.
    EXPECT_TRUE(file.create().wasOk());
    EXPECT_EQ(truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(bytes)), 0);
    return file.getFullPathName().toStdString();
}
} // namespace

// Devices, FIFOs and huge files are refused before anything is read: none of
// these may block, grow without end or take the limit's worth of memory.
TEST_F(CliTest, ReadersTakeOnlyRegularFilesWithinTheLimit)
{
    const auto fifo = pathIn("pipe.corv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // One byte over 64 MiB must be refused by size.
    const auto tooLarge = sparseFile(folder.getChildFile("huge.corv"), 64 * 1024 * 1024 + 1);
    // Exactly 64 MiB is still read, and it fails only as invalid JSON, so the limit is inclusive.
    const auto atLimit = sparseFile(folder.getChildFile("limit.corv"), 64 * 1024 * 1024);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases {
        { { "check", "/dev/zero" }, kNotRegularProject },
        { { "check", fifo }, kNotRegularProject },
        { { "upgrade", fifo, pathIn("out.corv") }, kNotRegularProject },
        { { "check", folder.getFullPathName().toStdString() }, "The project path names a folder, not a project file.\n" },
        { { "check", pathIn("missing.corv") }, "The project file does not exist.\n" },
        { { "check", tooLarge }, "The project file is larger than 64 MB, far more than any project needs, so it is not read.\n" },
        { { "check", atLimit }, "The project file is not valid JSON.\n" },
        { { "check-fir", "/dev/zero" }, kNotRegularFir },
        { { "check-fir", fifo }, kNotRegularFir },
        { { "check-fir", tooLarge }, "The FIR coefficient file is larger than 64 MB, far more than 4096 taps need, so it is not read.\n" },
    };
    for (const auto& [args, message] : cases)
    {
        // If a reader blocked on the FIFO or on /dev/zero, the timeout would end it, and it would
        // fail on the message rather than hang the suite.
        const auto r = run(args, "timeout 60 ");
        EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, message) << args[0] << " " << args[1];
    }
    // The upgrade from the FIFO is refused before any destination file is created.
    EXPECT_FALSE(folder.getChildFile("out.corv").exists());
}

TEST_F(CliTest, AnUnreadableProjectSaysSo)
{
    const auto project = folder.getChildFile("Private.corv");
    ASSERT_TRUE(juce::File(reference("reference-3way-stereo.corv")).copyFileTo(project));
    ASSERT_EQ(chmod(project.getFullPathName().toRawUTF8(), 0), 0);
    // As root, the mode 0 would not stop the read, so the check runs unprivileged. The message
    // includes the system's error text.
    const auto r = runUnprivileged({ "check", project.getFullPathName().toStdString() });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The project file could not be read: Permission denied.\n");
}

TEST_F(CliTest, WriteFailuresNameTheirCause)
{
    const auto project = folder.getChildFile("Room.corv");
    ASSERT_TRUE(juce::File(reference("reference-3way-stereo.corv")).copyFileTo(project));
    const auto in = project.getFullPathName().toStdString();

    // Into a folder this user may not write to.
    const auto locked = folder.getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    // Mode 0555 lets the folder be read and entered but not written.
    ASSERT_EQ(chmod(locked.getFullPathName().toRawUTF8(), 0555), 0);
    const auto analyzed = runUnprivileged({ "analyze", in, "--target", "out1", "--format", "csv", "-o",
                                            locked.getChildFile("result.csv").getFullPathName().toStdString() });
    EXPECT_EQ(analyzed.exitCode, 1);
    // The writer first creates a temporary file beside the destination. Its failure names the
    // destination file and the system error.
    EXPECT_EQ(analyzed.err, "No temporary file could be created beside result.csv: Permission denied.\n");

    // Onto a FIFO or a device (root can make one here), which stays what it was.
    const auto fifo = pathIn("pipe.corv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> specials { fifo };
    // The character device named null.corv is only added when mknod succeeds, which needs
    // privilege. Otherwise only the FIFO is tested.
    if (mknod(pathIn("null.corv").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        specials.push_back(pathIn("null.corv"));
    for (const auto& special : specials)
    {
        const auto upgraded = run({ "upgrade", in, special }, "timeout 60 ");
        EXPECT_EQ(upgraded.exitCode, 1);
        EXPECT_EQ(upgraded.err, "The destination " + juce::File(special).getFileName().toStdString()
                                    + " is not a regular file (a FIFO, device or socket); it was left as it was.\n");
        struct stat info {};
        // lstat confirms that the special file was not replaced by a regular file.
        ASSERT_EQ(lstat(special.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode)) << special;
    }

    // Into a folder that does not exist.
    const auto missing = run({ "upgrade", in, pathIn("gone/out.corv") });
    EXPECT_EQ(missing.err, "The folder for out.corv does not exist.\n");
}

TEST_F(CliTest, UpgradeWritesThroughASymbolicLink)
{
    const auto real = folder.getChildFile("projects/Real.corv");
    ASSERT_TRUE(real.create().wasOk());
    ASSERT_TRUE(real.replaceWithText("old"));
    const auto link = pathIn("Link.corv");
    // The link target is relative to the link's folder.
    ASSERT_EQ(symlink("projects/Real.corv", link.c_str()), 0);

    const auto r = run({ "upgrade", reference("reference-3way-stereo.corv"), link });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    // The write went through the link to its target instead of replacing the link with a file.
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    EXPECT_EQ(run({ "check", real.getFullPathName().toStdString() }).exitCode, 0);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    // No temporary sibling remains beside the link or beside the real file.
    EXPECT_EQ(real.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "no sibling left";
}
