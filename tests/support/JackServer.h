#pragma once

// A private JACK server on the dummy backend (48 kHz, 8 in and 8 out), for the
// tests that run on a real audio server. Its name is used by no other server
// (this process's id and a count); the constructor returns once the server
// takes clients, and while it runs JACK_DEFAULT_SERVER names it, so clients
// (JUCE's JACK driver, corvana-cli serve started by the test) find it. It is
// stopped by its own process id. Tests side by side do not share JACK's files
// in /dev/shm where the process has its own (PrivateAudio.h).

#include "support/PrivateAudio.h"

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvana::test
{
inline juce::File findJackd()
{
    for (const auto& dir : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin"), ":", {}))
        if (auto f = juce::File(dir).getChildFile("jackd"); f.existsAsFile())
            return f;
    return {};
}

class JackServer
{
public:
    JackServer(const juce::File& jackd, int bufferSize = 256)
    {
        static std::atomic<int> count { 0 };
        serverName = "corvana-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        std::vector<std::string> args { jackd.getFullPathName().toStdString(), "--no-realtime", "-n", serverName, "-d", "dummy",
                                        "-r", "48000", "-p", std::to_string(bufferSize), "-C", "8", "-P", "8" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0 && waitUntilItTakesClients())
        {
            if (const char* previous = std::getenv("JACK_DEFAULT_SERVER"))
                previousDefault = previous;
            setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
            answering = true;
        }
    }

    ~JackServer() { stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Whether the server took a client; when not, problem() says why.
    bool ready() const noexcept { return answering; }
    const std::string& name() const noexcept { return serverName; }
    juce::String problem() const
    {
        return "the JACK server " + juce::String(serverName) + " did not take clients"
               + (privateAudio().privateShm ? "" : " (it shares /dev/shm with the machine's other JACK servers)") + ":\n"
               + logFile.getFile().loadFileAsString();
    }

    // Ends the server as a user or the system would (SIGTERM), killing it if it
    // does not go within 3 s.
    void stop()
    {
        if (answering)
        {
            if (previousDefault)
                setenv("JACK_DEFAULT_SERVER", previousDefault->c_str(), 1);
            else
                unsetenv("JACK_DEFAULT_SERVER");
            answering = false;
        }
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &status, WNOHANG) == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }

    pid_t pid = -1;

private:
    // A client of our own opens (up to 10 s) while the server process lives.
    // libjack is opened at run time, as JUCE does, so the tests need no link to it.
    bool waitUntilItTakesClients()
    {
        void* jack = dlopen("libjack.so.0", RTLD_NOW);
        if (jack == nullptr)
            return false;
        const auto openClient = reinterpret_cast<decltype(&::jack_client_open)>(dlsym(jack, "jack_client_open"));
        const auto closeClient = reinterpret_cast<decltype(&::jack_client_close)>(dlsym(jack, "jack_client_close"));
        bool taken = false;
        for (int i = 0; i < 200 && ! taken && openClient != nullptr && closeClient != nullptr; ++i)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != 0)
            {
                pid = -1;
                break;
            }
            jack_status_t jackStatus {};
            if (auto* client = openClient("corvana-wait", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &jackStatus,
                                    serverName.c_str()))
            {
                closeClient(client);
                taken = true;
            }
            else
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // Left loaded: JUCE's JACK driver opens the same library.
        return taken;
    }

    std::string serverName;
    juce::TemporaryFile logFile { ".log" };
    std::optional<std::string> previousDefault;
    bool answering = false;
};
} // namespace corvana::test
