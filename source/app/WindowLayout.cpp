/*
 * Turns a window id and the engine's module kind into a ModuleWindowShape, and fits saved window
 * bounds to the screen. describeModuleWindow gives fixed titles and sizes to the manual, analyzer
 * graphs and workspace windows. It titles other ids from their channel and module parts and takes
 * sizes by kind. It also builds the settings key a window's place is stored under.
 * availableWindowArea gives the usable area, and fitWindowBounds forces a restored rectangle to at
 * least the minimum and inside that area.
 */
#include "app/WindowLayout.h"

namespace speaker
{
namespace
{
using Size = juce::Point<int>;

struct KindSizes
{
    Size minimum;
    Size preferred;
};

// Kinds are matched exactly. Any unlisted kind, the empty kind of non-module ids included, gets
// the last fallback.
KindSizes sizesForModuleKind(const juce::String& kind)
{
    if (kind == "IIR Filter")
        return { { 900, 620 }, { 1280, 850 } };
    if (kind == "FIR Filter")
        return { { 820, 600 }, { 1200, 780 } };
    if (kind == "Input" || kind == "Output")
        return { { 440, 320 }, { 560, 400 } };
    if (kind == "Gain")
        return { { 400, 260 }, { 480, 320 } };
    if (kind == "Delay")
        return { { 440, 320 }, { 540, 380 } };
    return { { 440, 300 }, { 560, 400 } };
}

juce::String analyzerGraphTitle(const juce::String& id)
{
    const auto ending = id.fromLastOccurrenceOf(":", false, false);
    if (ending == "magnitude")
        return juce::String::fromUTF8("Magnitude \xe2\x80\x94 Analyzer");
    if (ending == "phase")
        return juce::String::fromUTF8("Phase \xe2\x80\x94 Analyzer");
    if (ending == "impulse")
        return juce::String::fromUTF8("Impulse Response \xe2\x80\x94 Analyzer");
    return "Analyzer Graph";
}
} // namespace

juce::String channelModuleTitle(const juce::String& moduleId)
{
    // The channel is the part before the first dot, upper-cased. With no dot the whole id is
    // returned, so "l" gives "L".
    const auto channel = moduleId.upToFirstOccurrenceOf(".", false, false).toUpperCase();
    if (! moduleId.containsChar('.'))
        return channel;
    const auto module = moduleId.fromFirstOccurrenceOf(".", false, false);
    const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
    // Only an exact "fir" matches. "fir2" starts with none of the words below, so it ends as the
    // bare channel.
    if (module == "fir")
        return channel + dot + "FIR Filter";
    // The first matching prefix wins, and any remainder follows after a space. "l.iir2" gets "IIR
    // Filter 2", while "r.gain" gets just "Gain".
    for (const auto& [word, name] : { std::pair { "gain", "Gain" }, { "iir", "IIR Filter" }, { "delay", "Delay" } })
        if (module.startsWith(word))
        {
            const auto rest = module.substring(juce::String(word).length());
            return channel + dot + name + (rest.isEmpty() ? juce::String() : " " + rest);
        }
    if (module.startsWith("module"))
        return channel + dot + "Block";
    return channel;
}

ModuleWindowShape describeModuleWindow(const juce::String& id, const juce::String& moduleKind)
{
    ModuleWindowShape shape;
    shape.windowId = id;
    const auto fixed = [&shape](const char* title, Size minimum, Size preferred) {
        shape.title = juce::String::fromUTF8(title);
        shape.minimumSize = minimum;
        shape.defaultSize = preferred;
    };

    // Every id starting with help maps to the single "help" window, and only the "help:" form
    // names a page. The key holds no id, so all pages share one stored place.
    if (id.startsWith("help"))
    {
        shape.windowId = "help";
        if (id.startsWith("help:"))
            shape.helpPage = id.fromFirstOccurrenceOf(":", false, false);
        fixed("Corvana User Manual", { 760, 520 }, { 1080, 760 });
        shape.settingsKey = "window.v2.help";
        return shape;
    }

    if (id.startsWith("analyzer-graph:"))
    {
        shape.title = analyzerGraphTitle(id);
        shape.minimumSize = { 520, 360 };
        shape.defaultSize = { 1000, 700 };
    }
    else if (id == "workspace-inspector")
        fixed("Inspector", { 680, 360 }, { 980, 680 });
    else if (id == "workspace-io-monitor")
        fixed("I/O Monitor", { 260, 420 }, { 320, 720 });
    else if (id == "routing")
        fixed("Routing", { 680, 460 }, { 900, 600 });
    else if (id == "system-settings")
        fixed("System Settings", { 460, 300 }, { 600, 400 });
    else
    {
        // Ids starting with node get a generic title; the rest are read as channel.module ids.
        shape.title = id.startsWith("node") ? juce::String("DSP Block") : channelModuleTitle(id);
        const auto sizes = sizesForModuleKind(moduleKind);
        shape.minimumSize = sizes.minimum;
        shape.defaultSize = sizes.preferred;
    }
    // "l.iir2" of kind "IIR Filter" gives "window.v2.l.iir2.IIR Filter"; an empty kind writes
    // "Channel". A module reconfigured to another kind therefore finds no saved place.
    shape.settingsKey = "window.v2." + id + "." + (moduleKind.isEmpty() ? juce::String("Channel") : moduleKind);
    return shape;
}

juce::Rectangle<int> availableWindowArea(const juce::Rectangle<int>& primaryUserArea)
{
    if (primaryUserArea.isEmpty())
        return { 0, 0, 2400, 1600 };
    // 1920 × 1040 at the origin becomes 1872 × 992 at (24, 24).
    return primaryUserArea.reduced(24);
}

juce::Rectangle<int> fitWindowBounds(juce::Rectangle<int> bounds, Size minimum, const juce::Rectangle<int>& available)
{
    // The minimum is applied first, then the cap, so the cap wins on small screens. Saved width
    // 300, minimum 440 and available 1872 give 440.
    const int width = juce::jmin(juce::jmax(bounds.getWidth(), minimum.x), available.getWidth());
    const int height = juce::jmin(juce::jmax(bounds.getHeight(), minimum.y), available.getHeight());
    bounds.setSize(width, height);
    // The size already fits, so constrainedWithin only moves the position.
    return bounds.constrainedWithin(available);
}
} // namespace speaker
