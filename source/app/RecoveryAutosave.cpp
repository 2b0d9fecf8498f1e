/*
 * Decides on each tick whether to write the recovery state, by comparing the engine's two
 * revisions and its dirty flag with what it last saw and last wrote. lastChangeMs dates the latest
 * change, and pendingSinceMs dates the first unwritten one, so a steady stream of edits still
 * writes after kMostBehindMs.
 */
#include "app/RecoveryAutosave.h"

#include "app/AppSession.h"
#include "engine/AudioEngine.h"

namespace speaker
{
RecoveryAutosave::RecoveryAutosave(AudioEngine& e, juce::PropertiesFile& s, std::function<double()> clock)
    : engine(e), settings(s), nowMs(std::move(clock))
{
    if (! nowMs)
        nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
}

bool RecoveryAutosave::tick()
{
    const Observation current { engine.getSettingsRevision(), engine.getAnalyzerWorkspaceRevision(),
                                engine.hasUnsavedChanges() };
    const double now = nowMs();
    if (current != observed)
    {
        observed = current;
        lastChangeMs = now;
        if (pendingSinceMs <= 0.0)
            pendingSinceMs = now;
    }
    // When the state matches what was written, nothing is pending, and the next change starts the
    // timer again.
    if (current == written)
    {
        pendingSinceMs = 0.0;
        return false;
    }
    const bool quiet = now - lastChangeMs >= kQuietMs;
    const bool overdue = pendingSinceMs > 0.0 && now - pendingSinceMs >= kMostBehindMs;
    if (! quiet && ! overdue)
        return false;
    writeRecoveryState(engine, settings);
    written = current;
    pendingSinceMs = 0.0;
    return true;
}
} // namespace speaker
