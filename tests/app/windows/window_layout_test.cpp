// Module windows: titles, sizes by kind, settings keys, and restored places
// kept on the screen.

#include "app/WindowLayout.h"

#include <gtest/gtest.h>

namespace speaker::test
{
namespace
{
// One table row: the id and kind passed to describeModuleWindow, and the window id, title, minimum
// size, default size and settings key it must return.
struct WindowCase
{
    const char* id;
    const char* kind;
    const char* windowId;
    const char* title;
    juce::Point<int> minimum;
    juce::Point<int> preferred;
    const char* settingsKey;
};

// Each row shows a naming rule: any "help" or "help:<page>" id collapses to the one window "help",
// whose key has no kind suffix. Every other key is "window.v2." + id + "." + kind, with "Channel"
// when the kind is empty. Plain node ids get the title "DSP Block". Dotted ids such as "out1.iir"
// are titled by the upper-cased part before the dot, then " · " and the block name. An
// unrecognised kind gives "Block", and an empty kind gives the channel name alone.
TEST(ModuleWindowShape, TitlesSizesAndKeysByIdAndKind)
{
    // Sizes follow the kind, not the id: "node3" and "out1.iir" are both IIR Filter and share
    // 900×620 and 1280×850. An analyzer graph whose last part is not magnitude, phase or impulse
    // falls back to the generic "Analyzer Graph" title.
    const WindowCase cases[] = {
        { "help", "", "help", "Corvana User Manual", { 760, 520 }, { 1080, 760 }, "window.v2.help" },
        { "help:pass-filters", "", "help", "Corvana User Manual", { 760, 520 }, { 1080, 760 }, "window.v2.help" },
        { "analyzer-graph:a1:magnitude", "", "analyzer-graph:a1:magnitude", "Magnitude — Analyzer", { 520, 360 }, { 1000, 700 },
          "window.v2.analyzer-graph:a1:magnitude.Channel" },
        { "analyzer-graph:a1:phase", "", "analyzer-graph:a1:phase", "Phase — Analyzer", { 520, 360 }, { 1000, 700 },
          "window.v2.analyzer-graph:a1:phase.Channel" },
        { "analyzer-graph:a1:impulse", "", "analyzer-graph:a1:impulse", "Impulse Response — Analyzer", { 520, 360 },
          { 1000, 700 }, "window.v2.analyzer-graph:a1:impulse.Channel" },
        { "analyzer-graph:a1:distortion", "", "analyzer-graph:a1:distortion", "Analyzer Graph", { 520, 360 }, { 1000, 700 },
          "window.v2.analyzer-graph:a1:distortion.Channel" },
        { "workspace-inspector", "", "workspace-inspector", "Inspector", { 680, 360 }, { 980, 680 },
          "window.v2.workspace-inspector.Channel" },
        { "workspace-io-monitor", "", "workspace-io-monitor", "I/O Monitor", { 260, 420 }, { 320, 720 },
          "window.v2.workspace-io-monitor.Channel" },
        { "routing", "", "routing", "Routing", { 680, 460 }, { 900, 600 }, "window.v2.routing.Channel" },
        { "system-settings", "", "system-settings", "System Settings", { 460, 300 }, { 600, 400 },
          "window.v2.system-settings.Channel" },
        { "node3", "IIR Filter", "node3", "DSP Block", { 900, 620 }, { 1280, 850 }, "window.v2.node3.IIR Filter" },
        { "node4", "FIR Filter", "node4", "DSP Block", { 820, 600 }, { 1200, 780 }, "window.v2.node4.FIR Filter" },
        { "node5", "Gain", "node5", "DSP Block", { 400, 260 }, { 480, 320 }, "window.v2.node5.Gain" },
        { "node6", "Delay", "node6", "DSP Block", { 440, 320 }, { 540, 380 }, "window.v2.node6.Delay" },
        { "node7", "Peaking Filter", "node7", "DSP Block", { 440, 300 }, { 560, 400 }, "window.v2.node7.Peaking Filter" },
        { "in1", "Input", "in1", "IN1", { 440, 320 }, { 560, 400 }, "window.v2.in1.Input" },
        { "out2", "Output", "out2", "OUT2", { 440, 320 }, { 560, 400 }, "window.v2.out2.Output" },
        { "out1.iir", "IIR Filter", "out1.iir", "OUT1 · IIR Filter", { 900, 620 }, { 1280, 850 }, "window.v2.out1.iir.IIR Filter" },
        { "in1.fir", "FIR Filter", "in1.fir", "IN1 · FIR Filter", { 820, 600 }, { 1200, 780 }, "window.v2.in1.fir.FIR Filter" },
        { "out3.gain2", "Gain", "out3.gain2", "OUT3 · Gain 2", { 400, 260 }, { 480, 320 }, "window.v2.out3.gain2.Gain" },
        { "out1.delay", "Delay", "out1.delay", "OUT1 · Delay", { 440, 320 }, { 540, 380 }, "window.v2.out1.delay.Delay" },
        { "out1.module2", "Low Pass Filter", "out1.module2", "OUT1 · Block", { 440, 300 }, { 560, 400 },
          "window.v2.out1.module2.Low Pass Filter" },
        { "out1.missing", "", "out1.missing", "OUT1", { 440, 300 }, { 560, 400 }, "window.v2.out1.missing.Channel" },
    };
    for (const auto& c : cases)
    {
        // Names the failing row's id in the message, since every row runs through the same
        // assertions.
        SCOPED_TRACE(c.id);
        const auto shape = describeModuleWindow(c.id, c.kind);
        EXPECT_EQ(shape.windowId, juce::String(c.windowId));
        // The expected titles hold non-ASCII punctuation (the em dash and the middle dot), so the
        // literal is read as UTF-8 rather than through juce::String's plain char* constructor.
        EXPECT_EQ(shape.title, juce::String::fromUTF8(c.title));
        EXPECT_EQ(shape.minimumSize, c.minimum);
        EXPECT_EQ(shape.defaultSize, c.preferred);
        EXPECT_EQ(shape.settingsKey, juce::String(c.settingsKey));
    }
    // helpPage is whatever follows "help:" in the id. The bare "help" id leaves it empty.
    EXPECT_EQ(describeModuleWindow("help:pass-filters", "").helpPage, "pass-filters");
    EXPECT_EQ(describeModuleWindow("help", "").helpPage, "");
}

TEST(ModuleWindowShape, RestoredPlacesStayOnTheScreen)
{
    const juce::Rectangle<int> screen(0, 0, 1280, 800);
    const auto available = availableWindowArea(screen);
    // The available area is the screen inset by 24 px on every side: 1280 − 2×24 = 1232 wide and
    // 800 − 2×24 = 752 high.
    EXPECT_EQ(available, juce::Rectangle<int>(24, 24, 1232, 752));
    // An empty screen rectangle, with no display known, yields a fixed 2400×1600 area at the
    // origin instead of an empty one.
    EXPECT_EQ(availableWindowArea({}), juce::Rectangle<int>(0, 0, 2400, 1600)) << "no display";

    // The same minimum as the IIR Filter kind, so the too-small case has a realistic floor.
    const juce::Point<int> minimum { 900, 620 };
    const struct
    {
        juce::Rectangle<int> saved;
        juce::Rectangle<int> expected;
    } cases[] = {
        { { 100, 60, 1000, 700 }, { 100, 60, 1000, 700 } },     // fits: unchanged
        { { -400, 60, 3000, 2000 }, { 24, 24, 1232, 752 } },    // larger than the screen: the available area
        { { 900, 500, 1000, 700 }, { 256, 76, 1000, 700 } },    // partly off screen: moved in
        { { 50, 50, 300, 200 }, { 50, 50, 900, 620 } },         // too small: raised to the minimum
        { { 5000, 4000, 950, 650 }, { 306, 126, 950, 650 } },   // on a screen that is gone
    };
    // The available area spans x 24..1256 and y 24..776. In the "partly off" case the right edge
    // 900+1000 = 1900 is past 1256, so x becomes 1256−1000 = 256, and y becomes 776−700 = 76. The
    // "gone screen" case uses the same move-in rule rather than centring: 1256−950 = 306 and
    // 776−650 = 126. In the "too small" case, 300×200 grows to 900×620 and keeps its corner,
    // because 50+900 and 50+620 still fit.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.saved.toString());
        EXPECT_EQ(fitWindowBounds(c.saved, minimum, available), c.expected);
    }
}
} // namespace
} // namespace speaker::test
