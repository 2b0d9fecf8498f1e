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
    const Case cases[] = {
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
