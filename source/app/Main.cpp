// Corvana: one main window showing the page in the platform web view.

#include "engine/AudioEngine.h"
#include "ui/BridgeServer.h"
#include "ui/SafetyStopPresenter.h"
#include "ui/WebUIComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace juce
{
// The web view's helper process runs this same executable with a flag.
int juce_gtkWebkitMain(int argc, const char* argv[]);
} // namespace juce

namespace speaker
{
namespace
{
// JUCE opens GTK and WebKit by their unversioned names, which only the
// development packages install; without them the window stays blank. The
// libraries stay loaded: unloading GTK again would pull code from under the
// threads it started.
juce::StringArray missingWebViewLibraries()
{
    juce::StringArray missing;
    for (const char* name : { "libgtk-3.so", "libwebkit2gtk-4.0.so" })
        if (dlopen(name, RTLD_LAZY | RTLD_LOCAL) == nullptr)
            missing.add(name);
    return missing;
}

void warn(const juce::String& message)
{
    juce::Logger::writeToLog("Corvana: " + message);
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Corvana", message);
}

class MainWindow final : public juce::DocumentWindow, private juce::Timer
{
public:
    explicit MainWindow(AudioEngine& engine)
        : juce::DocumentWindow("Corvana", juce::Colour(0xff101418), juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar(true);
        view = new WebUIComponent(engine, {}, {});
        setContentOwned(view, false);
        setResizable(true, true);
        centreWithSize(1280, 800);
        setVisible(true);
        opened = juce::Time::getMillisecondCounterHiRes();
        startTimer(100);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    WebUIBridge& getBridge() noexcept { return view->getBridge(); }

    // A safety stop must be seen: the window comes up in front.
    void bringToFront()
    {
        setVisible(true);
        setMinimised(false);
        toFront(true);
    }

private:
    // Says once on the terminal when the page is up, and in a message box when
    // it never comes, so a blank window is never the only sign of a failure.
    void timerCallback() override
    {
        auto& bridge = view->getBridge();
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - opened;
        if (BridgeServer::instance().connectionCount(bridge.getWindowId()) > 0 && bridge.getCallCount("getState") > 0)
        {
            stopTimer();
            juce::Logger::writeToLog("Corvana: the page is connected (" + juce::String(juce::roundToInt(elapsed)) + " ms).");
        }
        else if (elapsed > kPageTimeoutMs)
        {
            stopTimer();
            warn("The page did not load in the web view within "
                 + juce::String(juce::roundToInt(kPageTimeoutMs / 1000.0)) + " seconds.");
        }
    }

    static constexpr double kPageTimeoutMs = 60000.0;
    WebUIComponent* view = nullptr;
    double opened = 0.0;
};

// SIGINT and SIGTERM (Ctrl-C, logout, kill) quit like the close button. They
// are blocked in every thread and taken here.
class StopSignalWaiter
{
public:
    StopSignalWaiter()
    {
        thread = std::thread([this] {
            for (;;)
            {
                int signal = 0;
                sigwait(&stopSignals(), &signal);
                if (finishing.load())
                    return;
                juce::MessageManager::callAsync([] {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
        });
    }

    ~StopSignalWaiter()
    {
        finishing = true;
        pthread_kill(thread.native_handle(), SIGTERM);
        thread.join();
    }

    static const sigset_t& stopSignals()
    {
        static const sigset_t set = [] {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGINT);
            sigaddset(&s, SIGTERM);
            return s;
        }();
        return set;
    }

private:
    std::atomic<bool> finishing { false };
    std::thread thread;
};

class CorvanaApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Corvana"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        signalWaiter = std::make_unique<StopSignalWaiter>();
        installDesktopBridgePlatform();
        engine = std::make_unique<AudioEngine>();
        engine->openAudioDevice(nullptr);
        if (const auto missing = missingWebViewLibraries(); ! missing.isEmpty())
            warn("The web view cannot start: " + missing.joinIntoString(", ")
                 + " not found. Install the packages libgtk-3-dev and libwebkit2gtk-4.0-dev.");
        else if (! BridgeServer::instance().isListening())
            warn(juce::String(BridgeServer::instance().startError()));
        window = std::make_unique<MainWindow>(*engine);
        safetyStops = std::make_unique<SafetyStopPresenter>(*engine, [this] { return window ? &window->getBridge() : nullptr; });
        safetyStops->onSafetyStop = [this](int, const juce::String&) {
            if (window)
                window->bringToFront();
        };
        safetyStops->startPolling();
    }

    void shutdown() override
    {
        safetyStops.reset();
        window.reset();
        BridgeServer::shutdown();
        if (engine)
        {
            std::string ignored;
            engine->setRunning(false, ignored);
        }
        engine.reset();
        signalWaiter.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<StopSignalWaiter> signalWaiter;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SafetyStopPresenter> safetyStops;
};

juce::JUCEApplicationBase* createApplication() { return new CorvanaApplication(); }
} // namespace
} // namespace speaker

namespace
{
extern "C" void exitNormally(int) { _exit(0); }
} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 2 && juce::String(argv[1]) == "--juce-gtkwebkitfork-child")
    {
        // The helper inherits the application's blocked mask. Ctrl-C in a
        // terminal reaches the whole group: the helper leaves it to the
        // application, which closes it. JUCE reaps the helper with SIGTERM and
        // waits for a normal exit, so one is what it gets.
        pthread_sigmask(SIG_UNBLOCK, &speaker::StopSignalWaiter::stopSignals(), nullptr);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, exitNormally);
        return juce::juce_gtkWebkitMain(argc, const_cast<const char**>(argv));
    }
    // A web view helper or a page going away mid-send must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a save fail with its message instead of ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any thread starts, so that all of them inherit the mask.
    pthread_sigmask(SIG_BLOCK, &speaker::StopSignalWaiter::stopSignals(), nullptr);
    juce::JUCEApplicationBase::createInstance = &speaker::createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
