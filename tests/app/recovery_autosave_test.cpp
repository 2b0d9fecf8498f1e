/*
 * Checks the recovery autosave against a clock the fixture controls. Each test ticks the autosave
 * at a fixed period, edits the engine between ticks, and reads the settings file back from disk to
 * see what was written and when. The rules shown are a write once the project has been unchanged
 * for 750 ms, and at least one write every 10 s while changes keep coming. The dirty flag follows
 * the unsaved state.
 */
#include "app/RecoveryAutosave.h"
#include "app/SettingsFile.h"

#include "engine/AudioEngine.h"

#include "AppTestSupport.h"

namespace speaker::test
{
namespace
{
class RecoveryAutosaveTest : public ThrowAwayHome
{
protected:
    void SetUp() override
    {
        ThrowAwayHome::SetUp();
        settings = std::make_unique<juce::PropertiesFile>(settingsFileOptions());
        engine = std::make_unique<AudioEngine>();
        // The clock lambda answers the fixture's now, so time only moves when runUntil advances
        // it.
        autosave = std::make_unique<RecoveryAutosave>(*engine, *settings, [this] { return now; });
    }

    void TearDown() override
    {
        // The autosave was given references to the engine and the settings, so it is destroyed
        // before either of them.
        autosave.reset();
        engine.reset();
        settings.reset();
        ThrowAwayHome::TearDown();
    }

    // Ticks at the window manager's rate from now to `until`, calling `edit`
    // before every tick; answers the times of the writes.
    std::vector<double> runUntil(double until, double periodMs, const std::function<void()>& edit = {})
    {
        std::vector<double> writes;
        // The loop includes until itself and leaves now one period past the last tick. For
        // example, runUntil(4000, 500) from 1000 ticks at 1000, 1500, …, 4000 and ends with now at
        // 4500, where the next phase starts.
        for (; now <= until; now += periodMs)
        {
            if (edit)
                edit();
            if (autosave->tick())
                writes.push_back(now);
        }
        return writes;
    }

    juce::String storedName() const
    {
        // A fresh PropertiesFile reads what reached the disk, not the fixture's in-memory copy.
        const juce::PropertiesFile disk(settingsFileOptions());
        return juce::JSON::parse(disk.getValue("recoveryProjectState"))["projectName"].toString();
    }

    double now = 1000.0;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<RecoveryAutosave> autosave;
};

TEST_F(RecoveryAutosaveTest, WritesOnceTheProjectHasBeenQuietFor750Ms)
{
    // 2 Hz while stopped: the start state is seen at once and written 750 ms later.
    EXPECT_EQ(runUntil(4000.0, 500.0), std::vector<double> { 2000.0 });
    EXPECT_EQ(storedName(), "Untitled");
    {
        const juce::PropertiesFile disk(settingsFileOptions());
        // The default is true, so a missing key fails; after the first write the file must say the
        // session did not shut down cleanly.
        EXPECT_FALSE(disk.getBoolValue("sessionCleanShutdown", true));
    }

    // 10 Hz while running: one edit, written on the first tick 750 ms after it.
    const double edited = now;
    engine->setProjectName("Mains");
    engine->setUnsavedChanges(true);
    // The edit comes at 4500, and 4500 + 750 = 5250 falls between 100 ms ticks, so the write lands
    // on the 5300 tick, edited + 800.
    EXPECT_EQ(runUntil(8000.0, 100.0), std::vector<double> { edited + 800.0 });
    EXPECT_EQ(storedName(), "Mains");
    const juce::PropertiesFile disk(settingsFileOptions());
    EXPECT_TRUE(disk.getBoolValue("recoveryProjectDirty", false));
}

TEST_F(RecoveryAutosaveTest, AStreamOfEditsIsWrittenAtLeastEvery10Seconds)
{
    int edit = 0;
    std::string lastName;
    const auto writes = runUntil(26000.0, 100.0, [&] {
        lastName = "Edit " + std::to_string(++edit);
        engine->setProjectName(lastName);
    });
    // Every tick edits, so the quiet rule never fires. The first write comes at 11000, 10 s after
    // the first change at 1000. The second comes at 21100, 10 s after the 11100 tick, the first
    // edit after that write.
    EXPECT_EQ(writes, (std::vector<double> { 11000.0, 21100.0 }));
    // By the 21100 tick the loop has made (21100 − 1000) / 100 + 1 = 202 edits, so the stored name
    // is Edit 202.
    EXPECT_EQ(storedName(), juce::String("Edit " + std::to_string(static_cast<int>((21100.0 - 1000.0) / 100.0) + 1)))
        << "the state at the moment of the write";

    // Once the edits stop, the last one follows 750 ms after it.
    const double stopped = now;
    // The last edit came on the 26000 tick and now ended at 26100. 26000 + 750 rounds up to the
    // 26800 tick, which is stopped + 700.
    EXPECT_EQ(runUntil(stopped + 2000.0, 100.0), std::vector<double> { stopped + 700.0 });
    EXPECT_EQ(storedName(), juce::String(lastName));
}

TEST_F(RecoveryAutosaveTest, TheAnalyzerWorkspaceAndTheUnsavedFlagCountAsChanges)
{
    // Lets the start state be written first, so each case below starts from a quiet project.
    runUntil(3000.0, 500.0);
    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool dirtyAfter;
    };
    const std::vector<Case> cases {
        { "analyzer workspace", [this] {
             std::string error;
             ASSERT_TRUE(engine->setAnalyzerWorkspace(R"({"version":1})", error)) << error;
         }, true },
        { "saved", [this] { engine->clearUnsavedChanges(); }, false },
        { "unsaved again", [this] { engine->setUnsavedChanges(true); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.change();
        // 1500 ms at 500 ms spans four ticks, room for exactly one write after the change.
        EXPECT_EQ(runUntil(now + 1500.0, 500.0).size(), 1u);
        const juce::PropertiesFile disk(settingsFileOptions());
        // The default is the opposite of the expected value, so a missing key fails instead of
        // passing.
        EXPECT_EQ(disk.getBoolValue("recoveryProjectDirty", ! c.dirtyAfter), c.dirtyAfter);
    }
}
} // namespace
} // namespace speaker::test
