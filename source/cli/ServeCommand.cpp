// corvana-cli serve: the engine and the bridge without a window, for a
// processor box without a display reached through an SSH tunnel, and for the
// browser tests.

#include "app/AppSession.h"
#include "app/SettingsFile.h"
#include "engine/AudioEngine.h"
#include "engine/TestAudioDevice.h"
#include "ui/BridgePlatform.h"
#include "ui/BridgeServer.h"
#include "ui/SafetyStopPresenter.h"
#include "ui/ServerFiles.h"
#include "ui/WebUIBridge.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* kTestDeviceName = "Corvana Test Device";

// The test device is driven by hand; here a thread drives it at the pace of
// its own format, with silence in, so that Run, meters and load behave.
class TestDeviceClock
{
public:
    explicit TestDeviceClock(speaker::AudioEngine& e) : engine(e) {}
    ~TestDeviceClock() { stop(); }

    void start()
    {
        thread = std::thread([this] {
            using clock = std::chrono::steady_clock;
            auto next = clock::now();
            std::vector<std::vector<float>> inputs(16), outputs(16);
            while (! quit.load())
            {
                auto* device = dynamic_cast<speaker::TestAudioDevice*>(engine.getDeviceManager().getCurrentAudioDevice());
                const int n = device != nullptr ? device->getCurrentBufferSizeSamples() : 256;
                const double rate = device != nullptr && device->getCurrentSampleRate() > 0 ? device->getCurrentSampleRate() : 48000.0;
                if (device != nullptr && device->isPlaying())
                {
                    std::vector<const float*> in;
                    std::vector<float*> out;
                    for (int c = 0; c < device->activeInputCount(); ++c)
                    {
                        inputs[static_cast<size_t>(c)].assign(static_cast<size_t>(n), 0.0f);
                        in.push_back(inputs[static_cast<size_t>(c)].data());
                    }
                    for (int c = 0; c < device->activeOutputCount(); ++c)
                    {
                        outputs[static_cast<size_t>(c)].assign(static_cast<size_t>(n), 0.0f);
                        out.push_back(outputs[static_cast<size_t>(c)].data());
                    }
                    device->processBlock(in.data(), out.data(), n);
                }
                next += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(n / rate));
                if (next < clock::now() - std::chrono::milliseconds(100))
                    next = clock::now();
                std::this_thread::sleep_until(next);
            }
        });
    }

    void stop()
    {
        quit.store(true);
        if (thread.joinable())
            thread.join();
    }

private:
    speaker::AudioEngine& engine;
    std::atomic<bool> quit { false };
    std::thread thread;
};

// The application's recent projects, read once; what serve opens or saves
// joins the list for this run only, so serve never rewrites the desktop's settings.
class ServeRecentProjects
{
public:
    explicit ServeRecentProjects(const juce::PropertiesFile& settings)
    {
        auto lines = juce::StringArray::fromLines(settings.getValue("recentProjects"));
        lines.removeEmptyStrings();
        for (const auto& line : lines)
            if (juce::File::isAbsolutePath(line) && list.size() < kMaximum)
                list.emplace_back(line);
    }

    void note(const juce::File& file)
    {
        std::erase(list, file);
        list.insert(list.begin(), file);
        if (list.size() > kMaximum)
            list.resize(kMaximum);
    }

    std::vector<juce::File> files() const
    {
        std::vector<juce::File> existing;
        for (const auto& f : list)
            if (f.existsAsFile())
                existing.push_back(f);
        return existing;
    }

    void clear() { list.clear(); }

private:
    static constexpr std::size_t kMaximum = 10;
    std::vector<juce::File> list;
};

bool openTestDevice(speaker::AudioEngine& engine, std::string& error)
{
    speaker::TestDeviceConfig config;
    config.name = kTestDeviceName;
    config.inputChannels = 8;
    config.outputChannels = 8;
    engine.getDeviceManager().addAudioDeviceType(
        std::make_unique<speaker::TestAudioDeviceType>(std::vector<speaker::TestDeviceConfig> { config }));
    juce::DynamicObject::Ptr setup = new juce::DynamicObject();
    setup->setProperty("type", speaker::TestAudioDeviceType::kDefaultTypeName);
    setup->setProperty("inputDeviceName", kTestDeviceName);
    setup->setProperty("outputDeviceName", kTestDeviceName);
    setup->setProperty("sampleRate", 48000);
    setup->setProperty("bufferSize", 256);
    return engine.setAudioSetup(juce::var(setup.get()), error);
}
} // namespace

int runServe(const std::vector<std::string>& args)
{
    // "serve [PROJECT] [--root DIR]": the page's file browser reaches only
    // the root, by default the project's folder, else the working folder.
    std::vector<std::string> positional;
    juce::File root;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] != "--root")
        {
            positional.push_back(args[i]);
            continue;
        }
        if (i + 1 == args.size())
        {
            std::cerr << "--root needs a folder.\n";
            return 2;
        }
        root = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(args[++i]));
        if (! root.isDirectory())
        {
            std::cerr << "The root folder does not exist: " << root.getFullPathName() << '\n';
            return 1;
        }
    }
    if (positional.size() > 1)
    {
        std::cerr << "usage: corvana-cli serve [PROJECT] [--root DIR]\n";
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (root == juce::File())
        root = positional.empty() ? cwd : cwd.getChildFile(juce::String(positional[0])).getParentDirectory();

    // Ctrl-C and SIGTERM are taken by one thread that stops the message loop;
    // every other thread inherits the blocked mask. A page or web view going
    // away in the middle of a send must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // A project that does not exist yet is created by the first Save, in a
    // folder that must be there already.
    if (! positional.empty())
    {
        const auto file = cwd.getChildFile(juce::String(positional[0]));
        if (! file.exists() && ! file.getParentDirectory().isDirectory())
        {
            std::cerr << "The folder " << file.getParentDirectory().getFullPathName() << " does not exist, so "
                      << file.getFileName() << " cannot be created there.\n";
            return 1;
        }
    }

    int status = 0;
    {
        auto* mm = juce::MessageManager::getInstance();
        mm->setCurrentThreadAsMessageThread();

        speaker::AudioEngine engine;
        std::string ignored;
        engine.loadStartProject(ignored);
        // The device the application last used for this user (a box set up
        // once), else the default; when none opens, the test device, so a box
        // or a test machine without audio still runs the whole path. The
        // settings file is only read: the application owns it.
        juce::PropertiesFile settings(speaker::settingsFileOptions());
        const auto deviceError = speaker::restoreAudioDevice(engine, settings);
        std::unique_ptr<TestDeviceClock> testClock;
        if (deviceError.isNotEmpty() || engine.getDeviceManager().getCurrentAudioDevice() == nullptr)
        {
            std::string error;
            if (! openTestDevice(engine, error))
            {
                std::cerr << "No audio device could be opened: " << error << '\n';
                return 1;
            }
            testClock = std::make_unique<TestDeviceClock>(engine);
            testClock->start();
            std::cerr << "No audio device is available; using the test device.\n";
        }

        if (! speaker::BridgeServer::instance().isListening())
        {
            std::cerr << speaker::BridgeServer::instance().startError() << '\n';
            return 1;
        }

        speaker::bridgePlatform().pageFileRoot = root;

        // Recent projects outside the root are listed, but opening one says why it cannot.
        ServeRecentProjects recent(settings);
        std::unique_ptr<speaker::WebUIBridge> bridge;
        speaker::WindowCallbacks callbacks;
        // The pages run in a browser, which holds their module windows.
        callbacks.browserWindows = true;
        callbacks.getRecentProjects = [&recent] { return recent.files(); };
        callbacks.noteRecentProject = [&recent](const juce::File& f) { recent.note(f); };
        callbacks.clearRecentProjects = [&recent] { recent.clear(); };
        callbacks.openRecentProject = [&bridge, root](const juce::File& f) {
            std::string error;
            if (! speaker::serverFiles::resolveInRoot(root, f.getFullPathName(), false, error))
            {
                bridge->reportFailure("The project " + f.getFullPathName().toStdString()
                                      + " is outside the folder that serve may use (" + root.getFullPathName().toStdString()
                                      + "). Start serve with --root to reach it.");
                return false;
            }
            return bridge->openProjectFile(f);
        };
        bridge = std::make_unique<speaker::WebUIBridge>(engine, juce::String(), std::move(callbacks), [] { return true; },
                                                        [] { return true; });
        if (! positional.empty())
        {
            const auto file = cwd.getChildFile(juce::String(positional[0]));
            std::string error;
            if (! file.exists())
                bridge->adoptNewProjectFile(file); // the first Save creates it
            else if (! bridge->openProjectFile(file, error))
            {
                std::cerr << error << '\n';
                status = 1;
            }
        }

        // Safety stops reach the page as they do in the application.
        speaker::SafetyStopPresenter safetyStops(engine, [&bridge] { return bridge.get(); });
        if (status == 0)
        {
            safetyStops.startPolling();
            std::cout << bridge->startUrl() << std::endl;
            std::thread signalWaiter([&stopSignals] {
                int signal = 0;
                sigwait(&stopSignals, &signal);
                if (auto* m = juce::MessageManager::getInstanceWithoutCreating())
                    m->stopDispatchLoop();
            });
            mm->runDispatchLoop();
            // A quit that came from the page: wake the waiter.
            pthread_kill(signalWaiter.native_handle(), SIGTERM);
            signalWaiter.join();
        }

        safetyStops.stopPolling();
        std::string ignoredError;
        engine.setRunning(false, ignoredError);
        bridge.reset();
        speaker::BridgeServer::shutdown();
        if (testClock)
            testClock->stop();
        engine.getDeviceManager().closeAudioDevice();
    }
    juce::MessageManager::deleteInstance();
    return status;
}
