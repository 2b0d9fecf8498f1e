// Corvana: the application object. It starts the settings file, the engine
// and the windows in order, restores the last project or the recovery copy,
// and stops them in reverse order, writing what the next start needs.

#include "app/AppSession.h"
#include "app/DesktopNotification.h"
#include "app/DisplayWatch.h"
#include "app/InstanceGuard.h"
#include "app/RecoveryAutosave.h"
#include "app/SettingsFile.h"
#include "app/WindowManager.h"
#include "engine/AudioEngine.h"
#include "ui/BridgeServer.h"
#include "ui/SafetyStopPresenter.h"
#include "ui/WebUIComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <clocale>
#include <ctime>
#include <iostream>
#include <csignal>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/prctl.h>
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
// The web view opens GTK and WebKit at run time (by these names, see
// CorvanaJuceGui.cmake); without them the window stays blank. The libraries
// stay loaded: unloading GTK again would pull code from under the threads it
// started.
juce::StringArray missingWebViewLibraries()
{
    juce::StringArray missing;
    for (const char* name : { "libgtk-3.so.0", "libwebkit2gtk-4.0.so.37" })
        if (dlopen(name, RTLD_LAZY | RTLD_LOCAL) == nullptr)
            missing.add(name);
    return missing;
}

void warn(const juce::String& message)
{
    juce::Logger::writeToLog("Corvana: " + message);
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Corvana", message);
}

// Watches the main window's page: says once on the terminal when it is up, and
// in a message box when it never comes, so a blank window is never the only
// sign of a failure. The message of the start, and projects that launches
// asked to open, go to the page 500 ms after start, but not before the page
// is there to show them: an event sent earlier would reach no one.
class PageWatch final : private juce::Timer
{
public:
    PageWatch(WebUIBridge& b, juce::String message) : bridge(b), startMessage(std::move(message))
    {
        started = juce::Time::getMillisecondCounterHiRes();
        startTimer(100);
    }

    void openProject(const juce::String& path)
    {
        if (delivered)
            bridge.emitOpenProjectRequest(path);
        else
            pendingOpens.add(path);
    }

private:
    void timerCallback() override
    {
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - started;
        if (! connected && BridgeServer::instance().connectionCount(bridge.getWindowId()) > 0
            && bridge.getCallCount("getState") > 0)
        {
            connected = true;
            juce::Logger::writeToLog("Corvana: the page is connected (" + juce::String(juce::roundToInt(elapsed)) + " ms).");
        }
        if (connected && elapsed >= kStartMessageDelayMs)
        {
            stopTimer();
            delivered = true;
            if (startMessage.isNotEmpty())
            {
                bridge.emitError(startMessage);
                juce::Logger::writeToLog("Corvana: shown in the page after " + juce::String(juce::roundToInt(elapsed))
                                         + " ms: " + startMessage);
            }
            for (const auto& path : pendingOpens)
                bridge.emitOpenProjectRequest(path);
            pendingOpens.clear();
        }
        else if (! connected && elapsed > kPageTimeoutMs)
        {
            stopTimer();
            warn("The page did not load in the web view within "
                 + juce::String(juce::roundToInt(kPageTimeoutMs / 1000.0)) + " seconds.");
            if (startMessage.isNotEmpty())
                warn(startMessage);
        }
    }

    static constexpr double kStartMessageDelayMs = 500.0;
    static constexpr double kPageTimeoutMs = 60000.0;
    WebUIBridge& bridge;
    juce::String startMessage;
    juce::StringArray pendingOpens;
    double started = 0.0;
    bool connected = false;
    bool delivered = false;
};

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, logout, kill, a closed terminal) quit
// in order without asking: no hiding to the tray, no confirmation. They are
// blocked in every thread and taken here.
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
                        app->quit();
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

    // Takes a stop signal that came before the waiter runs, if any.
    static bool takePending()
    {
        const timespec now {};
        return sigtimedwait(&stopSignals(), nullptr, &now) > 0;
    }

    static const sigset_t& stopSignals()
    {
        static const sigset_t set = [] {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGINT);
            sigaddset(&s, SIGTERM);
            sigaddset(&s, SIGHUP);
            return s;
        }();
        return set;
    }

private:
    std::atomic<bool> finishing { false };
    std::thread thread;
};

InstanceGuard* instanceGuard = nullptr;
// The project the command line named (a file manager's "Open"), absolute.
juce::String launchPath;

class VelmoraApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Corvana"; }
    const juce::String getApplicationVersion() override { return CORVANA_VERSION; }
    // One instance per user is kept by the InstanceGuard in main(); JUCE's
    // own would be one per machine and could not tell the running one.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        installDesktopBridgePlatform();

        adoptLegacySettingsFile();
        properties.setStorageParameters(settingsFileOptions());
        auto& settings = *properties.getUserSettings();

        engine = std::make_unique<AudioEngine>();
        std::string ignored;
        engine->loadStartProject(ignored);
        const auto restore = restoreProject(*engine, settings);
        const auto startError = restoreAudioDevice(*engine, settings);
        writeRecoveryState(*engine, settings);

        if (quitBeforeWindows())
            return;
        if (const auto missing = missingWebViewLibraries(); ! missing.isEmpty())
            warn("The web view cannot start: " + missing.joinIntoString(", ")
                 + " not found. Install the packages libgtk-3-0 and libwebkit2gtk-4.0-37.");
        else if (! BridgeServer::instance().isListening())
            warn(juce::String(BridgeServer::instance().startError()));
        if (quitBeforeWindows())
            return;
        signalWaiter = std::make_unique<StopSignalWaiter>();

        windows = std::make_unique<WindowManager>(*engine, settings);
        autosave = std::make_unique<RecoveryAutosave>(*engine, settings);
        safetyStops = std::make_unique<SafetyStopPresenter>(*engine, [this] {
            return windows ? &windows->getMainWebView().getBridge() : nullptr;
        });
        // The tray and the main window show the stop; the desktop notification
        // reaches a user who looks elsewhere.
        safetyStops->onSafetyStop = [this](int, const juce::String& message) {
            juce::Logger::writeToLog("Corvana: " + message);
            notification.show(juce::String::fromUTF8("Corvana \xe2\x80\x94 Safety Stop"), message);
            windows->presentSafetyStop(message);
        };
        safetyStops->onSafetyStopCleared = [this] { windows->presentSafetyStop({}); };
        windows->onTimerTick = [this] {
            autosave->tick();
            safetyStops->poll();
        };
        pageWatch = std::make_unique<PageWatch>(windows->getMainWebView().getBridge(), startMessage(startError, restore));
        // The stop sequence cannot run without a display; what the next start
        // reads is written all the same.
        whenDisplayGoes([this] {
            juce::Logger::writeToLog("Corvana: the display went away; the session is stored for the next start.");
            auto& s = *properties.getUserSettings();
            writeShutdownState(*engine, s);
            writeCleanShutdown(s);
            // Last: reading the window's state may ask the display, which ends the process here.
            windows->storeMainWindowPlace();
            s.saveIfNeeded();
        });

        if (launchPath.isNotEmpty())
            openFromLaunch(launchPath);
        if (instanceGuard != nullptr)
            instanceGuard->listen([](const std::string& path) {
                juce::MessageManager::callAsync([path = juce::String::fromUTF8(path.c_str())] {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->anotherInstanceStarted(path);
                });
            });
    }

    void shutdown() override
    {
        if (instanceGuard != nullptr)
            instanceGuard->stopListening();
        if (engine == nullptr)
            return;
        auto& settings = *properties.getUserSettings();
        pageWatch.reset();
        safetyStops.reset();
        autosave.reset();
        writeShutdownState(*engine, settings);
        if (windows != nullptr)
            windows.reset();
        else
            WindowManager::storeWithoutWindows(settings);
        BridgeServer::shutdown();
        engine.reset();
        writeCleanShutdown(settings);
        signalWaiter.reset();
    }

    void systemRequestedQuit() override
    {
        switch (decideQuit(windows != nullptr && windows->getMinimizeToTray(), engine != nullptr && engine->isComputerAudioInput()))
        {
            case QuitAction::hideToTray: windows->hideToTray(); break;
            case QuitAction::confirmComputerAudio:
                juce::Logger::writeToLog("Corvana: quitting waits for the user's confirmation (Computer Audio is the input).");
                windows->confirmComputerAudioQuit();
                break;
            case QuitAction::quit: quit(); break;
        }
    }

    // The guard's listener passes the later launch's project path, if any.
    void anotherInstanceStarted(const juce::String& path) override
    {
        if (windows != nullptr)
            windows->bringMainWindowForward();
        juce::Logger::writeToLog("Corvana: another launch brought the main window forward.");
        if (path.isNotEmpty())
            openFromLaunch(path);
    }

private:
    // The page opens it as its Open does, asking first when the project has
    // unsaved changes; a hidden page would not hear the request.
    void openFromLaunch(const juce::String& path)
    {
        if (windows == nullptr || pageWatch == nullptr)
            return;
        windows->bringMainWindowForward();
        juce::Logger::writeToLog("Corvana: asked to open " + path);
        pageWatch->openProject(path);
    }

    // A stop signal that came during start-up waits, blocked, until the
    // windows are next: they and their web views would only be opened to be
    // closed, so the stop sequence follows at once.
    bool quitBeforeWindows()
    {
        if (! StopSignalWaiter::takePending())
            return false;
        juce::Logger::writeToLog("Corvana: a stop signal came during start-up; quitting before the windows open.");
        quit();
        return true;
    }

    std::unique_ptr<StopSignalWaiter> signalWaiter;
    juce::ApplicationProperties properties;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<RecoveryAutosave> autosave;
    std::unique_ptr<SafetyStopPresenter> safetyStops;
    std::unique_ptr<PageWatch> pageWatch;
    DesktopNotification notification;
};

juce::JUCEApplicationBase* createApplication() { return new VelmoraApplication(); }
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
        // waits for a normal exit, so one is what it gets: the handlers go in
        // before the mask comes off, since a SIGTERM already pending would
        // otherwise end the helper by the signal and JUCE would wait for ever.
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGTERM, exitNormally);
        pthread_sigmask(SIG_UNBLOCK, &speaker::StopSignalWaiter::stopSignals(), nullptr);
        // A crashed or killed application must not leave its web view behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1)
            return 0;
        return juce::juce_gtkWebkitMain(argc, const_cast<const char**>(argv));
    }
    // Xlib converts window titles through the process's character type, which
    // is plain ASCII until set: a title's bullet would be dropped.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A web view helper or a page going away mid-send must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a save fail with its message instead of ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any thread starts, so that all of them inherit the mask.
    pthread_sigmask(SIG_BLOCK, &speaker::StopSignalWaiter::stopSignals(), nullptr);

    // A project to open: the first argument that is not an option, as a file
    // manager passes it. Relative to this launch's folder, which the running
    // Corvana does not share.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' && argv[i][0] != '\0')
        {
            speaker::launchPath = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[i])).getFullPathName();
            break;
        }

    // A second launch by the same user only brings the running one forward
    // and hands it its project.
    speaker::InstanceGuard guard;
    switch (guard.claim(10000, speaker::launchPath.toStdString()))
    {
        case speaker::InstanceGuard::Role::secondary:
            if (speaker::launchPath.isNotEmpty())
                std::cout << "Corvana is already running; it was asked to open " << speaker::launchPath << "." << std::endl;
            else
                std::cout << "Corvana is already running; its main window was brought forward." << std::endl;
            return 0;
        case speaker::InstanceGuard::Role::busy:
            std::cerr << "Corvana: " << guard.error() << std::endl;
            return 1;
        case speaker::InstanceGuard::Role::failed:
            std::cerr << "Corvana: " << guard.error() << " A second launch will start a second Corvana." << std::endl;
            break;
        case speaker::InstanceGuard::Role::primary:
            if (! guard.error().empty())
                std::cerr << "Corvana: " << guard.error() << std::endl;
            speaker::instanceGuard = &guard;
            break;
    }
    juce::JUCEApplicationBase::createInstance = &speaker::createApplication;
    const int status = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    speaker::instanceGuard = nullptr;
    return status;
}
