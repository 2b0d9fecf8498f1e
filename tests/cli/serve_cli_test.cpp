#include "cli/CliTest.h"

namespace
{
using ServeCli = corvana::test::CliTest;

// A project that cannot be opened stops serve before it prints an address.
TEST_F(ServeCli, ProjectThatCannotOpenEndsWithItsMessage)
{
    struct Case
    {
        std::string path;
        const char* message;
    };
    // Read fine, but its FIR Blocks were designed for 96 kHz and the device here runs at 48 kHz.
    const auto reference = juce::File(corvana::test::CliTest::reference("reference-3way-stereo.corv")).loadFileAsString();
    ASSERT_TRUE(reference.contains("\"sampleRateHz\":48000"));
    write("96k.corv", reference.replace("\"sampleRateHz\":48000", "\"sampleRateHz\":96000").toStdString());
    ASSERT_EQ(run({ "check", pathIn("96k.corv") }).exitCode, 0);

    const Case cases[] = {
        { pathIn("96k.corv"), "The FIR design sample rate does not match the audio device sample rate." },
        { pathIn("missing.corv"), "The project file does not exist." },
        { write("broken.corv", "{ \"schemaVersion\": 3,"), "The project file is not valid JSON." },
    };
    for (const auto& c : cases)
    {
        const auto r = run({ "serve", c.path });
        EXPECT_EQ(r.exitCode, 1) << c.path;
        EXPECT_EQ(r.out, "") << "no address for a project that did not open";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}
} // namespace
