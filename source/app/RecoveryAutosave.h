#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>

namespace speaker
{
class AudioEngine;

// Keeps the recovery copy in the settings file close behind the project: it
// writes once the project has been quiet for 750 ms, and during a stream of
// edits at least every 10 s, so that a crash loses at most that much. A full
// serialisation per edit would be too slow to do on every change. Called on
// every tick of the window manager's timer (message thread).
class RecoveryAutosave
{
public:
    static constexpr double kQuietMs = 750.0;
    static constexpr double kMostBehindMs = 10000.0;

    // `nowMs` is a monotonic clock in milliseconds; empty for the
    // high-resolution counter.
    RecoveryAutosave(AudioEngine& engine, juce::PropertiesFile& settings, std::function<double()> nowMs = {});

    // Returns true when it wrote the recovery copy.
    bool tick();

private:
    struct Observation
    {
        std::int64_t stateRevision = -1;
        std::int64_t workspaceRevision = -1;
        bool dirty = false;
        bool operator==(const Observation&) const = default;
    };

    AudioEngine& engine;
    juce::PropertiesFile& settings;
    std::function<double()> nowMs;
    Observation observed;
    Observation written;
    double lastChangeMs = 0.0;
    double pendingSinceMs = 0.0;
};
} // namespace speaker
