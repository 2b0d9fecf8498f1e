// What the bridge serves without being asked: the page's resources and the
// telemetry it pushes on a timer.

#include "ui/WebUIBridge.h"

#include "engine/AudioEngine.h"
#include "ui/BridgeArguments.h"

#include <VelmoraResources.h>

#include <algorithm>
#include <cmath>

namespace speaker
{
juce::String WebUIBridge::uiResourceVersion()
{
    static const juce::String version = [] {
        std::uint64_t hash = 14695981039346656037ull;
        const auto* bytes = reinterpret_cast<const unsigned char*>(VelmoraResources::app_js);
        for (int i = 0; i < VelmoraResources::app_jsSize; ++i)
        {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
        return juce::String::toHexString(static_cast<juce::int64>(hash));
    }();
    return version;
}

std::optional<BridgeResource> WebUIBridge::resourceForPath(const std::string& requestPath)
{
    // The query is dropped before matching, so "/assets/app.js?ui=<version>" still matches the
    // app.js case; with no '?', find returns npos and substr keeps the whole path.
    const auto path = requestPath.substr(0, requestPath.find('?'));
    // This is a suffix test, so any prefix matches as well, such as "/x/assets/app.js".
    auto endsWith = [&](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (path == "/" || path == "/index.html")
    {
        auto html = juce::String::fromUTF8(VelmoraResources::index_html, VelmoraResources::index_htmlSize);
        const auto tag = "?ui=" + uiResourceVersion();
        // Each relative reference in the page gets "?ui=<version>" appended; for example,
        // "./app-icon.png" becomes "./app-icon.png?ui=<version>".
        for (const char* ref : { "./assets/app.js", "./assets/app.css", "./app-icon.png" })
            html = html.replace(ref, juce::String(ref) + tag);
        return BridgeResource { html.toStdString(), "text/html" };
    }
    if (endsWith("/assets/app.js"))
        return BridgeResource { std::string(VelmoraResources::app_js, static_cast<size_t>(VelmoraResources::app_jsSize)),
                                "text/javascript" };
    if (endsWith("/assets/app.css"))
        return BridgeResource { std::string(VelmoraResources::app_css, static_cast<size_t>(VelmoraResources::app_cssSize)),
                                "text/css" };
    if (endsWith("/app-icon.png"))
        return BridgeResource {
            std::string(VelmoraResources::appicon_png, static_cast<size_t>(VelmoraResources::appicon_pngSize)), "image/png"
        };
    // Any other path, including an empty one, has no resource.
    return std::nullopt;
}

//==============================================================================
void WebUIBridge::timerCallback() { tick(); }

void WebUIBridge::tick()
{
    // Without an isShowing callback, the window counts as shown.
    const bool showing = isShowing ? isShowing() : true;
    // A hidden window ticks at 1 Hz, a stopped engine at 2 Hz, and a running one at runningRateHz;
    // for example, 30 Hz gives 1000 / 30 = 33 ms between ticks.
    const int rate = ! showing ? 1 : (engine.isRunning() ? runningRateHz : 2);
    // The timer restarts only when the rate changes, so a steady rate keeps its running timer.
    if (rate != currentRateHz)
    {
        currentRateHz = rate;
        startTimer(1000 / rate);
    }
    // A hidden window keeps ticking so it notices being shown again, but it sends nothing.
    if (! showing)
        return;
    sendTelemetry();
}

void WebUIBridge::sendTelemetry()
{
    // Records the revisions that were pushed so that emitTelemetryIfRevised can skip pushes where
    // nothing changed.
    sentRevisions = revisions();
    emitEvent("telemetryChanged", telemetry());
}

std::array<std::int64_t, 3> WebUIBridge::revisions() const
{
    // The order is settings, analysis, then workspace; sentRevisions is compared against this same
    // array.
    return { engine.getSettingsRevision(), engine.getAnalysisRevision(), engine.getAnalyzerWorkspaceRevision() };
}

// Pushes between ticks only when a revision moved since the last push; currentRateHz stays 0 until
// tick has first started the timer.
void WebUIBridge::emitTelemetryIfRevised()
{
    // Windows without telemetry (the settings windows) stay without it.
    if (currentRateHz == 0 || (isShowing && ! isShowing()) || revisions() == sentRevisions)
        return;
    sendTelemetry();
}

juce::var WebUIBridge::telemetry() const
{
    const auto [inputCount, outputCount] = engine.getChannelCounts();
    const auto load = engine.getDspLoad();
    auto meters = [](int count, auto read) {
        juce::Array<juce::var> list;
        // Meter lists are capped at 16 channels; 24 outputs still send only 16 entries.
        for (int i = 0; i < std::min(count, 16); ++i)
            list.add(AudioEngine::meterToVar(read(i)));
        return juce::var(list);
    };
    auto o = std::make_unique<juce::DynamicObject>();
    o->setProperty("running", engine.isRunning());
    o->setProperty("masterMute", engine.isMasterMuted());
    o->setProperty("masterVolumeDb", engine.getMasterVolumeDb());
    // The sample rate is rounded to an integer, so 44100.0 is sent as 44100.
    o->setProperty("sampleRateHz", static_cast<int>(std::lround(engine.getSampleRate())));
    o->setProperty("bufferSize", engine.getBufferSize());
    o->setProperty("settingsRevision", static_cast<juce::int64>(engine.getSettingsRevision()));
    o->setProperty("analysisRevision", static_cast<juce::int64>(engine.getAnalysisRevision()));
    o->setProperty("analyzerWorkspaceRevision", static_cast<juce::int64>(engine.getAnalyzerWorkspaceRevision()));
    o->setProperty("canUndo", engine.canUndo());
    o->setProperty("canRedo", engine.canRedo());
    o->setProperty("hasUnsavedChanges", engine.hasUnsavedChanges());
    o->setProperty("dsp", bridge::object({ { "currentPercent", load.loadPercent },
                                   { "callbackTimeMs", load.callbackTimeMs },
                                   { "deadlineMisses", static_cast<juce::int64>(load.deadlineMisses) } }));
    o->setProperty("inputMeters", meters(inputCount, [this](int i) { return engine.getInputMeter(i); }));
    o->setProperty("outputMeters", meters(outputCount, [this](int i) { return engine.getOutputMeter(i); }));
    // release hands the object over to the var, which keeps it by reference count.
    return juce::var(o.release());
}
} // namespace speaker
