/*
 * Hosts one window's page in a platform web view and brings it back when it dies. The constructor
 * builds the bridge, loads the bridge's start address and starts a half-second watch. On each tick
 * the watch counts the page as loaded when "getState" has been called more often than when the
 * current web view was made. It counts the page as connected when the bridge server has a
 * connection for the window id. A loaded page that stays unconnected for kReloadAfterMs gets a
 * fresh web view, and its return is reported to the page as an error message. The file also fills
 * the shared bridge platform with desktop file dialogs, the clipboard and quitting.
 */
#include "ui/WebUIComponent.h"

#include "ui/BridgeServer.h"

namespace speaker
{
WebUIComponent::WebUIComponent(AudioEngine& engine, juce::String moduleId, WindowCallbacks callbacks, bool withWebView)
{
    // Without a web view no timer starts, so no reload watch runs, and the bridge gates its
    // emissions on this component's own visibility instead.
    if (! withWebView)
    {
        bridge = std::make_unique<WebUIBridge>(
            engine, std::move(moduleId), std::move(callbacks), [this] { return isVisible(); },
            [this] { return isShowing(); });
        return;
    }
    bridge = std::make_unique<WebUIBridge>(
        engine, std::move(moduleId), std::move(callbacks),
        [this] { return browser != nullptr && browser->isVisible(); }, [this] { return isShowing(); });
    createWebView();
    // With a 500 ms period and kReloadAfterMs at 3000, a page is replaced about six ticks after
    // the first tick that finds it unconnected.
    startTimer(500);
}

WebUIComponent::~WebUIComponent()
{
    stopTimer();
    // The bridge stops its timer and jobs first; then the web view goes.
    bridge.reset();
    browser.reset();
}

void WebUIComponent::createWebView()
{
    browser = std::make_unique<juce::WebBrowserComponent>();
    browser->setVisible(true);
    addAndMakeVisible(*browser);
    browser->setBounds(getLocalBounds());
    browser->goToURL(bridge->startUrl());
}

void WebUIComponent::timerCallback()
{
    // The count is compared with the one recorded when the current web view was made, so right
    // after a reload this reads false until the new page asks for its state.
    const bool loaded = bridge->getCallCount("getState") > readsAtLoad;
    const bool connected = BridgeServer::instance().connectionCount(bridge->getWindowId()) > 0;
    if (connected)
    {
        lostAt = 0;
        // The message waits until the reloaded page has read its state, so a page exists to show
        // it; a reconnect before that leaves `reloaded` set for a later tick.
        if (reloaded && loaded)
        {
            reloaded = false;
            juce::Logger::writeToLog("Corvana: the page is back.");
            bridge->emitError("The page stopped unexpectedly and was loaded again. "
                              "The project and the audio processing were not interrupted.");
        }
        return;
    }
    // Only a page that has loaded: the start-up watch reports one that never comes.
    if (! loaded)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    // Zero means no loss seen yet: the first unconnected tick only stamps the time and never
    // reloads.
    if (lostAt == 0)
    {
        lostAt = now;
        return;
    }
    // Unsigned subtraction keeps the elapsed time correct even when the millisecond counter wraps
    // between the two readings.
    if (now - lostAt < kReloadAfterMs)
        return;
    juce::Logger::writeToLog("Corvana: the page lost its connection; it is loaded again in a new web view.");
    lostAt = 0;
    // Recording the count here makes the new page count as loaded only after its own first
    // getState call.
    readsAtLoad = bridge->getCallCount("getState");
    reloaded = true;
    // The old web view is destroyed before its replacement is made and added as a child.
    browser.reset();
    createWebView();
}

void WebUIComponent::resized()
{
    if (browser)
        browser->setBounds(getLocalBounds());
}

namespace
{
class ChooserDialog final : public FileDialog
{
public:
    ChooserDialog(const FileDialogRequest& request, FileDialogResult result)
        : chooser(request.title, request.start, request.patterns)
    {
        // JUCE's own dialog (used when neither zenity nor kdialog is there)
        // offers no file to pick without canSelectFiles, also when saving.
        const int flags = (request.save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                        : juce::FileBrowserComponent::openMode)
                          | juce::FileBrowserComponent::canSelectFiles;
        // The chooser is a member, so this dialog object must stay alive until the user picks; the
        // callback holds its own copy of `result`.
        chooser.launchAsync(flags, [result](const juce::FileChooser& c) { result(c.getResult()); });
    }

private:
    juce::FileChooser chooser;
};
} // namespace

// Assigns the functions on the process-wide platform object, replacing any set earlier; quit does
// nothing when no application instance exists.
void installDesktopBridgePlatform()
{
    auto& p = bridgePlatform();
    p.openFileDialog = [](const FileDialogRequest& request, FileDialogResult result) -> std::unique_ptr<FileDialog> {
        return std::make_unique<ChooserDialog>(request, std::move(result));
    };
    p.getClipboardText = [] { return juce::SystemClipboard::getTextFromClipboard(); };
    p.setClipboardText = [](const juce::String& text) { juce::SystemClipboard::copyTextToClipboard(text); };
    p.quit = [] {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->quit();
    };
}
} // namespace speaker
