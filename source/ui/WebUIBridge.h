#pragma once

#include "ui/BridgePlatform.h"
#include "ui/BridgeServer.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace speaker
{
class AudioEngine;
struct GraphAnalyzerOptions;

// The callbacks of the window manager, each optional.
struct WindowCallbacks
{
    std::function<void(const juce::String&)> openModule;
    std::function<void()> openAudioSettings;
    std::function<bool()> getMinimizeToTray;
    std::function<void(bool)> setMinimizeToTray;
    std::function<void(const juce::File&)> noteRecentProject;
    std::function<std::vector<juce::File>()> getRecentProjects;
    std::function<bool(const juce::File&)> openRecentProject;
    std::function<void()> clearRecentProjects;
    std::function<juce::String()> getWorkspaceState;
    std::function<void(const juce::String&, const juce::var&)> setWorkspaceState;
    // Whether the desktop has a system tray to hide to; unset means it does.
    std::function<bool()> isSystemTrayAvailable;
    // A command key pressed in any window's page, as the menu would run it.
    // Unset (serve), the command goes to this bridge's pages.
    std::function<void(const juce::String&)> performCommand;
    // Whether the Canvas selection can become a Subsystem, and why not (empty
    // when it can), as the page decides: the menu bar greys its item by it.
    std::function<void(bool, const juce::String&)> setCanvasGrouping;
    // A host without windows of its own (serve): the page opens each module
    // window as a browser window, named in the answer of the call that asked.
    bool browserWindows = false;
};

// Calls its function exactly once: explicitly, or with the failure value when
// the last copy goes away uncalled. Delivery happens on the message thread.
class NativeCompletion
{
public:
    NativeCompletion() = default;
    NativeCompletion(std::function<void(const juce::var&)> deliver, juce::var fallback);
    void operator()(const juce::var& result) const;
    bool isDone() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

// What a window shows the page: the resource provider, the native functions,
// telemetry and events. WebUIComponent puts it behind a web view; serve runs it
// without one. Message thread only.
class WebUIBridge final : public BridgeEndpoint, private juce::Timer
{
public:
    using Args = juce::Array<juce::var>;

    // isWebViewVisible gates every emission; isShowing drives the telemetry rate.
    WebUIBridge(AudioEngine& engine, juce::String moduleId, WindowCallbacks callbacks,
                std::function<bool()> isWebViewVisible, std::function<bool()> isShowing);
    ~WebUIBridge() override;

    const juce::String& getModuleId() const noexcept { return moduleId; }
    const std::string& getWindowId() const noexcept { return windowId; }
    // The window's address with "?ui=" and, for a module window, "&module=".
    juce::String startUrl() const;

    void emitEvent(const juce::String& name, const juce::var& payload);
    void emitError(const juce::String& message);
    void emitConfirmationRequest(const juce::String& kind);
    void emitMenuCommand(const juce::String& command);
    void emitWorkspaceState(const juce::String& json);
    void emitHelpPage(const juce::String& page);
    // Asks the page to open a project given to the application (a path on a
    // launch's command line), with its unsaved-changes question.
    void emitOpenProjectRequest(const juce::String& path);

    // Reports a failure message unless it is a lock hint ("Unlock ...").
    void reportFailure(const std::string& message);

    bool openProjectFile(const juce::File& file);
    // The same without reporting: a failure's message goes to `error` alone.
    bool openProjectFile(const juce::File& file, std::string& error);
    bool saveProjectToFile(juce::File file);
    // Keeps the project as it is and makes `file` its file, written by the
    // first Save: a new project named before it exists.
    void adoptNewProjectFile(const juce::File& file);
    const juce::String& getCurrentProjectFile() const noexcept { return currentProjectFile; }

    // Calls a native function as the page would; `onResult` gets the result.
    // Unknown names answer undefined.
    void invoke(const juce::String& name, const Args& args, std::function<void(const juce::var&)> onResult);
    // In table order, read from the table itself.
    static const std::vector<const char*>& nativeFunctionNames();
    // How often the pages called a function (for the host's own checks).
    int getCallCount(const juce::String& name) const;

    int getRunningRateHz() const noexcept { return runningRateHz; }
    int getCurrentRateHz() const noexcept { return currentRateHz; }
    // One telemetry tick, as the timer runs it.
    void tick();
    juce::var telemetry() const;
    // Telemetry at once when a revision (settings, analysis, Analyzer
    // workspace) moved since the last one sent: every page sees an edit
    // without waiting for the next tick, which is half a second while stopped.
    void emitTelemetryIfRevised();

    // Every live bridge, in creation order.
    static const std::vector<WebUIBridge*>& analyzerResultListeners();
    static juce::String uiResourceVersion();
    static std::optional<BridgeResource> resourceForPath(const std::string& path);

    void bridgeMessageReceived(const std::string& text, BridgeConnectionId from) override;

    // Analyzer process-wide cache (fingerprint, result text), oldest first.
    static std::vector<std::pair<std::string, std::string>> analyzerCacheEntries();
    static void clearAnalyzerCache();
    static constexpr std::size_t kAnalyzerCacheSize = 12;

private:
    // The handlers of the native functions and their table (NativeFunctions.cpp).
    struct NativeFunctions;
    struct Analyzer;
    void timerCallback() override;
    void sendTelemetry();
    std::array<std::int64_t, 3> revisions() const;
    void forgetMainWindowProjectFile();
    // Answers from the process cache, or runs the analysis on this window's
    // Analyzer thread; a newer request makes the running one stale.
    // Fills the Analyzer's FFT plans in the background, so the first analysis is quick.
    void warmAnalyzer();
    void requestAnalysis(std::string target, bool includePath, double sampleRateHz, GraphAnalyzerOptions options,
                         bool cacheOnly, bool skipCache, NativeCompletion done);
    // Asks for a file name (starting at the current project file), then saves there.
    void saveProjectAsChosenFile(NativeCompletion done);
    void openDialog(const FileDialogRequest& request, std::function<void(WebUIBridge&, const juce::File&)> chosen,
                    NativeCompletion completion);
    // serve: the page draws the dialog (BridgeProjectFiles.cpp). The answer is
    // a path on the server, a file the user uploaded, a download, or a cancel.
    struct PageDialog
    {
        int id = 0;
        FileDialogRequest request;
        std::function<void(WebUIBridge&, const juce::File&)> chosen;
        NativeCompletion completion;
        // The page that asked, which alone draws and answers the dialog;
        // unset for a call that came from no page.
        std::optional<BridgeConnectionId> page;
    };
    void emitToPage(std::optional<BridgeConnectionId> page, const juce::String& name, const juce::var& payload);
    void openPageDialog(const FileDialogRequest& request, std::function<void(WebUIBridge&, const juce::File&)> chosen,
                        NativeCompletion completion);
    void closePageDialog();
    juce::var answerPageDialog(int id, const juce::var& answer);
    // The answer goes to the page that asked: every page numbers its calls from 1.
    std::function<void(const juce::var&)> deliverTo(juce::int64 resultId, BridgeConnectionId page);

    AudioEngine& engine;
    juce::String moduleId;
    WindowCallbacks callbacks;
    std::function<bool()> isWebViewVisible;
    std::function<bool()> isShowing;
    std::unique_ptr<juce::ThreadPool> analyzerPool;
    std::shared_ptr<std::atomic<std::uint64_t>> analysisGeneration;
    int runningRateHz = 2;
    int currentRateHz = 0;
    std::array<std::int64_t, 3> sentRevisions {};
    std::unique_ptr<FileDialog> activeChooser;
    NativeCompletion activeChooserCompletion;
    std::optional<PageDialog> pageDialog;
    // The page whose call runs right now.
    std::optional<BridgeConnectionId> callingPage;
    int lastPageDialogId = 0;
    juce::File pageDialogFolder;
    juce::String currentProjectFile;
    std::string windowId;
    std::map<juce::String, int> callCounts;
    // The manual page last asked for, given again to each page on its first call:
    // a request made while the page was still loading would otherwise be lost.
    juce::String requestedHelpPage;
    std::set<BridgeConnectionId> pagesGivenHelpPage;

    JUCE_DECLARE_WEAK_REFERENCEABLE(WebUIBridge)
};
} // namespace speaker
