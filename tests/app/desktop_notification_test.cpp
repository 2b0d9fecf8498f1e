#include "app/DesktopNotification.h"

#include "AppTestSupport.h"

namespace speaker::test
{
namespace
{
TEST(DesktopNotificationTest, WithoutAToolOrAServiceNothingFails)
{
    DesktopNotification missing("/nonexistent/notify-send");
    EXPECT_FALSE(missing.show("Corvana — Safety Stop", "Safety stop."));
    EXPECT_EQ(missing.waitForLast(100), -1);

    // The real tool with no session bus to reach: it runs, fails and ends.
    ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/bus"));
    DesktopNotification tool;
    if (! juce::File("/usr/bin/notify-send").existsAsFile())
        GTEST_SKIP() << "notify-send is not installed (scripts/install-deps installs libnotify-bin)";
    EXPECT_TRUE(tool.show("Corvana — Safety Stop", "Safety stop."));
    EXPECT_NE(tool.waitForLast(20000), 0);
}
} // namespace
} // namespace speaker::test
