// The window's side of the bridge: its place in the server, events to the
// page and calls from it. The native functions, Analyzer jobs, resources and
// telemetry, and project files each have their own file.

#include "ui/WebUIBridge.h"

#include "engine/AudioEngine.h"
#include "ui/BridgeArguments.h"
#include "ui/BridgeProtocol.h"

#include <algorithm>

namespace speaker
{
// A function-local static, so the list exists before the first bridge; each bridge adds itself
// when constructed and removes itself when destroyed.
std::vector<WebUIBridge*>& bridge::liveBridges()
{
    static std::vector<WebUIBridge*> list;
    return list;
}

const std::vector<WebUIBridge*>& WebUIBridge::analyzerResultListeners() { return bridge::liveBridges(); }

//==============================================================================
WebUIBridge::WebUIBridge(AudioEngine& e, juce::String id, WindowCallbacks c, std::function<bool()> visible,
                         std::function<bool()> showing)
    : engine(e), moduleId(std::move(id)), callbacks(std::move(c)), isWebViewVisible(std::move(visible)),
      isShowing(std::move(showing))
{
    // A single worker thread, so this window's analyzer jobs run one at a time.
    analyzerPool = std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::normal);
    analysisGeneration = std::make_shared<std::atomic<std::uint64_t>>(0);
    bridge::liveBridges().push_back(this);
    windowId = BridgeServer::instance().addWindow(*this, &WebUIBridge::resourceForPath);

    if (moduleId.isEmpty())
        warmAnalyzer();

    const bool settingsWindow = moduleId == "audio-setup" || moduleId == "system-settings";
    // The main window (empty id) and plain ids without a dot, other than analyzer graphs, routing
    // and settings, poll at 30 Hz while running; FIR modules at 5 Hz, the rest at 2 Hz.
    if (moduleId.isEmpty()
        || (! moduleId.containsChar('.') && ! moduleId.startsWith("analyzer-graph:") && moduleId != "routing"
            && ! settingsWindow))
        runningRateHz = 30;
    else
        runningRateHz = moduleId.endsWith(".fir") || engine.moduleKindForId(moduleId.toStdString()) == "FIR Filter" ? 5 : 2;

    // Settings windows start no timer; the others start at 2 Hz, 500 ms.
    if (! settingsWindow)
    {
        currentRateHz = 2;
        startTimer(500);
    }
}

WebUIBridge::~WebUIBridge()
{
    stopTimer();
    auto& list = bridge::liveBridges();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The page is going: nothing more is sent to it, not even the answers of
    // the jobs and the dialog that end here.
    BridgeServer::instance().removeWindow(windowId);
    // The generation is raised before waiting up to 10 seconds for the pool's jobs, and the pool
    // is destroyed only at the end.
    analysisGeneration->fetch_add(1);
    analyzerPool->removeAllJobs(true, 10000);
    activeChooser.reset();
    // The dropped dialog's completion is called with false, so whoever waits on it sees a cancel.
    activeChooserCompletion(false);
    currentProjectFile = {};
    analyzerPool.reset();
}

juce::String WebUIBridge::startUrl() const
{
    auto url = juce::String(BridgeServer::instance().windowUrl(windowId)) + "?ui=" + uiResourceVersion();
    if (moduleId.isNotEmpty())
        url << "&module=" << moduleId;
    return url;
}

//==============================================================================
void WebUIBridge::emitEvent(const juce::String& name, const juce::var& payload)
{
    // Without the visibility callback every event is sent; with it, a hidden web view gets none.
    if (isWebViewVisible && ! isWebViewVisible())
        return;
    BridgeServer::instance().send(windowId, encodeBridgeMessage(name, payload));
}

void WebUIBridge::emitError(const juce::String& message) { emitEvent("nativeError", message); }
void WebUIBridge::emitConfirmationRequest(const juce::String& kind) { emitEvent("nativeConfirmation", kind); }
void WebUIBridge::emitMenuCommand(const juce::String& command) { emitEvent("nativeShortcut", command); }
void WebUIBridge::emitWorkspaceState(const juce::String& json) { emitEvent("workspaceChanged", json); }
void WebUIBridge::emitOpenProjectRequest(const juce::String& path) { emitEvent("openProjectRequested", path); }
void WebUIBridge::emitHelpPage(const juce::String& page)
{
    requestedHelpPage = page;
    emitEvent("helpPageChanged", page);
}

void WebUIBridge::reportFailure(const std::string& message)
{
    if (message.empty())
        return;
    // Messages beginning with "Unlock ", in any case, are not shown as errors.
    if (juce::String(message).substring(0, 7).equalsIgnoreCase("Unlock "))
        return;
    emitError(juce::String(message));
}

//==============================================================================
void WebUIBridge::bridgeMessageReceived(const std::string& message, BridgeConnectionId from)
{
    juce::String event;
    juce::var payload;
    // Only decodable __juce__invoke messages with a readable call are handled; anything else is
    // dropped without an answer.
    if (! decodeBridgeMessage(message, event, payload) || event != "__juce__invoke")
        return;
    NativeCall call;
    if (! readNativeCall(payload, call))
        return;
    ++callCounts[call.name];
    // A page calls only once its listeners are in place, so the page asked
    // for before it connected reaches it now.
    if (requestedHelpPage.isNotEmpty() && pagesGivenHelpPage.insert(from).second)
        BridgeServer::instance().sendTo(windowId, from, encodeBridgeMessage("helpPageChanged", requestedHelpPage));
    // callingPage names the connection only while invoke runs and is reset right after it.
    callingPage = from;
    invoke(call.name, call.params, deliverTo(call.resultId, from));
    callingPage.reset();
    // After the answer, so that the page that edited has its answer first.
    const auto bridges = bridge::liveBridges();
    for (auto* b : bridges)
        b->emitTelemetryIfRevised();
}

int WebUIBridge::getCallCount(const juce::String& name) const
{
    const auto it = callCounts.find(name);
    return it == callCounts.end() ? 0 : it->second;
}

std::function<void(const juce::var&)> WebUIBridge::deliverTo(juce::int64 resultId, BridgeConnectionId page)
{
    // The weak reference turns a result that arrives after the bridge is gone into a no-op;
    // otherwise the answer goes only to the calling connection, as __juce__complete with its
    // promise id.
    return [weak = juce::WeakReference<WebUIBridge>(this), resultId, page](const juce::var& result) {
        auto* self = weak.get();
        if (self == nullptr || (self->isWebViewVisible && ! self->isWebViewVisible()))
            return;
        BridgeServer::instance().sendTo(self->windowId, page,
                                        encodeBridgeMessage("__juce__complete",
                                                            bridge::object({ { "promiseId", resultId }, { "result", result } })));
    };
}
} // namespace speaker
