// Presenting safety stops: taken once, the project muted, the message on the
// main window's page only, and the host's own reactions around it.

#include "UiTestSupport.h"

#include "ui/SafetyStopPresenter.h"

namespace speaker::test
{
namespace
{
using SafetyStopPresenterTest = BridgeTest;

// The host's onSafetyStop handler runs before the main page gets its nativeError message, and the
// module window's page never gets one, so both bridges need one live connection each before any
// counting starts.
TEST_F(SafetyStopPresenterTest, EachStopReachesTheMainPageOnceWithTheProjectMuted)
{
    auto& main = makeBridge();
    auto& module = makeBridge("routing");
    PageSocket mainPage(BridgeServer::instance().bridgePath(main.getWindowId()));
    PageSocket modulePage(BridgeServer::instance().bridgePath(module.getWindowId()));
    // Each window must have exactly one connected page; otherwise a zero count of nativeError on
    // the module page would prove nothing.
    ASSERT_TRUE(pumpUntil([&] {
        return BridgeServer::instance().connectionCount(main.getWindowId()) == 1
               && BridgeServer::instance().connectionCount(module.getWindowId()) == 1;
    }));

    // The presenter asks this callback for the window to notify, so the main bridge is the only
    // page that can receive the message.
    SafetyStopPresenter presenter(*engine, [&main] { return &main; });
    std::vector<std::pair<int, juce::String>> shown;
    int cleared = 0;
    presenter.onSafetyStop = [&](int code, const juce::String& message) {
        // A nonzero count here would mean the page was told before the host handler ran.
        EXPECT_EQ(mainPage.count("nativeError"), 0) << "the host reacts before the page is told";
        shown.emplace_back(code, message);
    };
    presenter.onSafetyStopCleared = [&] { ++cleared; };

    std::string error;
    ASSERT_TRUE(engine->resetProject("mono", { 1 }, error)) << error;
    engine->setMasterMute(false);
    ASSERT_TRUE(engine->setRunning(true, error)) << error;
    // Clearing unsaved changes and keeping the revision makes the later revision bump and unsaved
    // flag attributable to the stop alone.
    engine->clearUnsavedChanges();
    const auto revision = engine->getSettingsRevision();
    auto* device = dynamic_cast<TestAudioDevice*>(engine->getDeviceManager().getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);

    // On its own timer.
    presenter.startPolling();
    // The presenter is polling on its own timer, so nothing here calls poll(); waitFor allows up
    // to 3000 ms for the message.
    device->simulateError("The interface went away.");
    juce::var payload;
    ASSERT_TRUE(mainPage.waitFor("nativeError", payload, 3000));
    const auto deviceError = AudioEngine::safetyStopMessage(safetyStopDeviceError);
    EXPECT_EQ(payload.toString().toStdString(), deviceError);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, safetyStopDeviceError);
    EXPECT_EQ(presenter.currentMessage().toStdString(), deviceError);
    // A pending stop of zero shows the presenter took the stop from the engine rather than only
    // reading it.
    EXPECT_EQ(engine->getPendingSafetyStop(), 0);
    EXPECT_TRUE(engine->getSettings().masterMute) << "the project's master mute, not only the live one";
    EXPECT_GT(engine->getSettingsRevision(), revision);
    EXPECT_TRUE(engine->hasUnsavedChanges());
    const auto state = juce::JSON::parse(engine->stateJson());
    EXPECT_FALSE(static_cast<bool>(state["running"]));
    EXPECT_TRUE(static_cast<bool>(state["masterMute"]));
    // With the timer stopped, every later poll() is a manual call and the counts below are
    // deterministic.
    presenter.stopPolling();

    // Presented once; other windows are not told.
    EXPECT_EQ(presenter.poll(), 0);
    // The 100 ms pump gives a duplicate message time to arrive before the counts are checked.
    pumpFor(100);
    EXPECT_EQ(mainPage.count("nativeError"), 0);
    EXPECT_EQ(modulePage.count("nativeError"), 0);

    // A new stop while one is shown replaces it; Run clears it.
    // (A restart at the same rate while DSP is stopped is no stop; another rate is.)
    device->simulateRestart(44100.0, 256);
    // poll returns the sample-rate code, so this restart counts as a rate change and replaces the
    // shown device-error message.
    EXPECT_EQ(presenter.poll(), safetyStopSampleRateChanged);
    const auto rateChanged = AudioEngine::safetyStopMessage(safetyStopSampleRateChanged);
    ASSERT_TRUE(mainPage.waitFor("nativeError", payload));
    EXPECT_EQ(payload.toString().toStdString(), rateChanged);
    EXPECT_EQ(presenter.currentMessage().toStdString(), rateChanged);
    EXPECT_EQ(cleared, 0);
    // Running again clears the stop: the next poll returns 0, fires onSafetyStopCleared exactly
    // once and empties the message, while master mute stays on.
    ASSERT_TRUE(engine->setRunning(true, error)) << error;
    EXPECT_EQ(presenter.poll(), 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(presenter.currentMessage().isEmpty());
    EXPECT_TRUE(engine->isMasterMuted()) << "only the user turns master mute off";
}

TEST_F(SafetyStopPresenterTest, WithoutAMainPageTheStopIsStillTakenAndMuted)
{
    // With no window to notify, poll still consumes the stop and mutes the project.
    SafetyStopPresenter presenter(*engine, [] { return nullptr; });
    engine->setMasterMute(false);
    auto* device = dynamic_cast<TestAudioDevice*>(engine->getDeviceManager().getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    // Even an empty device message yields a non-empty presenter message.
    device->simulateError({});
    EXPECT_EQ(presenter.poll(), safetyStopDeviceError);
    EXPECT_TRUE(engine->getSettings().masterMute);
    EXPECT_FALSE(presenter.currentMessage().isEmpty());
}
} // namespace
} // namespace speaker::test
