#pragma once

#include "ui/WebUIBridge.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace speaker
{
// One window's page: the platform web view showing the page from the bridge.
// A page that loses its connection for good (its web view's helper process
// died, or WebKit's own) is loaded again in a new web view.
class WebUIComponent final : public juce::Component, private juce::Timer
{
public:
    // Without a web view (tests of the windows around it) the bridge still
    // serves a page that connects on its own.
    WebUIComponent(AudioEngine& engine, juce::String moduleId, WindowCallbacks callbacks, bool withWebView = true);
    ~WebUIComponent() override;

    WebUIBridge& getBridge() noexcept { return *bridge; }

    void emitError(const juce::String& message) { bridge->emitError(message); }
    void emitConfirmationRequest(const juce::String& kind) { bridge->emitConfirmationRequest(kind); }
    void emitMenuCommand(const juce::String& command) { bridge->emitMenuCommand(command); }
    void emitWorkspaceState(const juce::String& json) { bridge->emitWorkspaceState(json); }
    bool openProjectFile(const juce::File& file) { return bridge->openProjectFile(file); }

    void resized() override;

    static constexpr int kReloadAfterMs = 3000;

private:
    void timerCallback() override;
    void createWebView();

    // The page's state reads when the web view was made: more means it loaded.
    int readsAtLoad = 0;
    bool reloaded = false;
    juce::uint32 lostAt = 0;
    // The destructor ends the bridge (timer, jobs, the page's socket) before the web view.
    std::unique_ptr<WebUIBridge> bridge;
    std::unique_ptr<juce::WebBrowserComponent> browser;
};

// File dialogs through juce::FileChooser, the system clipboard and quitting
// the application: what the desktop gives the bridge.
void installDesktopBridgePlatform();
} // namespace speaker
