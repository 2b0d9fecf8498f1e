#pragma once

// A private JACK server on the dummy backend (48 kHz, 8 in and 8 out), for the
// tests that run on a real audio server. Clients find it by the
// name given, through JACK_DEFAULT_SERVER.

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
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
    JackServer(const std::string& serverName, const juce::File& jackd, int bufferSize = 256)
    {
        std::vector<std::string> args { jackd.getFullPathName().toStdString(), "--no-realtime", "-n", serverName, "-d", "dummy",
                                        "-r", "48000", "-p", std::to_string(bufferSize), "-C", "8", "-P", "8" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~JackServer() { stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Ends the server as a user or the system would (SIGTERM), killing it if it
    // does not go within 3 s.
    void stop()
    {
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
};
} // namespace corvana::test
