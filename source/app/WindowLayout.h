#pragma once

#include <juce_graphics/juce_graphics.h>

namespace speaker
{
// What a separate window for a page view looks like: its id, title, size
// limits and the settings key its position is kept under.
struct ModuleWindowShape
{
    juce::String windowId;     // "help" for every manual page, otherwise the module id
    juce::String helpPage;     // the page after "help:", when one was named
    juce::String title;
    juce::Point<int> minimumSize;
    juce::Point<int> defaultSize;
    juce::String settingsKey;
};

// `moduleKind` is the engine's kind for the id ("IIR Filter", "Input", ...;
// empty for ids that are not modules).
ModuleWindowShape describeModuleWindow(const juce::String& moduleId, const juce::String& moduleKind);

// "L · IIR Filter 2" for "l.iir2", "L" for a bare channel id.
juce::String channelModuleTitle(const juce::String& moduleId);

// The primary display's user area less a margin of 24 px on every side, or
// 2400 × 1600 at the origin when there is no display.
juce::Rectangle<int> availableWindowArea(const juce::Rectangle<int>& primaryUserArea);

// A restored window: at least `minimum`, at most the available size, and
// moved so that it lies inside the available area.
juce::Rectangle<int> fitWindowBounds(juce::Rectangle<int> bounds, juce::Point<int> minimum,
                                     const juce::Rectangle<int>& available);
} // namespace speaker
