/*
 * Runs a private PulseAudio server for the tests and asks it questions through pactl. The
 * constructor writes a server.pa into a new temporary folder, starts pulseaudio with spawnProgram,
 * points this process's PULSE_SERVER at the socket and then polls pactl until the configured
 * default sink shows up. The destructor ends the process with stopProcess, puts back a previous
 * PULSE_SERVER and deletes the folder. The query methods each run pactl and parse its text output
 * line by line.
 */
#pragma once

// A private PulseAudio sound server run as an ordinary process: its runtime
// folder, home and socket live in a folder of its own, it has one output
// ("speakers", a null sink at 48 kHz that plays in real time) and no access
// to the machine's devices. While it runs PULSE_SERVER names its socket, so
// libpulse clients of this process and of the programs it starts (pactl,
// pacat) find it and no other. Stopped by its own process id.

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// Tries each PATH entry in order, or /usr/bin when PATH is unset, and returns the first existing
// file with that name; a default File means none was found.
inline juce::File findProgram(const juce::String& name)
{
    for (const auto& dir : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin"), ":", {}))
        if (auto f = juce::File(dir).getChildFile(name); f.existsAsFile())
            return f;
    return {};
}

// Starts a program with the given extra environment; its output goes to log.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                          const juce::File& log, const juce::File& input = {})
{
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings that
    // stay alive until the spawn returns.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Extra entries go ahead of the inherited environment, so a name set in both appears twice,
    // with the extra value first.
    std::vector<std::string> env = extraEnvironment;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is redirected only when an input file is given; otherwise the child inherits
    // this process's.
    if (input != juce::File())
        posix_spawn_file_actions_addopen(&actions, 0, input.getFullPathName().toRawUTF8(), O_RDONLY, 0);
    // The log is opened for appending, so several programs spawned with the same log add to it;
    // stderr is then made a copy of stdout.
    posix_spawn_file_actions_addopen(&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // A failed spawn yields -1, which stopProcess treats as nothing to stop.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sends the signal, then checks up to 50 times, 20 ms apart (about 1 s), whether the child has
// exited before killing it and waiting for it; pid ends as -1, so a second call does nothing.
inline void stopProcess(pid_t& pid, int signal = SIGTERM)
{
    if (pid <= 0)
        return;
    kill(pid, signal);
    for (int i = 0; i < 50; ++i)
    {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

class SoundServer
{
public:
    SoundServer()
    {
        folder = juce::File::createTempFile("corvana-sound-server");
        folder.createDirectory();
        folder.getChildFile("runtime").createDirectory();
        folder.getChildFile("home").createDirectory();
        chmod(folder.getChildFile("runtime").getFullPathName().toRawUTF8(), 0700);
        socket = folder.getChildFile("native");
        const auto config = folder.getChildFile("server.pa");
        config.replaceWithText("load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=float32le "
                               "sink_properties=device.description=Speakers\n"
                               "load-module module-native-protocol-unix auth-anonymous=1 socket="
                               + socket.getFullPathName() + "\nset-default-sink speakers\n");
        const auto pulseaudio = findProgram("pulseaudio");
        // Without pulseaudio on PATH, pid stays -1, ready stays false and PULSE_SERVER is left as
        // it was.
        if (pulseaudio == juce::File())
            return;
        pid = spawnProgram({ pulseaudio.getFullPathName().toStdString(), "--daemonize=no", "-n", "-F", config.getFullPathName().toStdString(),
                             "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--log-target=stderr" },
                           environment(), folder.getChildFile("server.log"));
        // The earlier value is kept so the destructor can set it back.
        if (const char* previous = std::getenv("PULSE_SERVER"))
            previousServer = previous;
        setenv("PULSE_SERVER", ("unix:" + socket.getFullPathName()).toRawUTF8(), 1);
        // Up to 100 tries 100 ms apart, about 10 s; pactl runs as a child of this process, so it
        // sees the PULSE_SERVER set just above. The default sink only appears once the server has
        // read the whole config.
        for (int i = 0; i < 100 && pid > 0; ++i)
        {
            if (pactl("info").contains("Default Sink: speakers"))
            {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    ~SoundServer()
    {
        stop();
        if (previousServer)
            setenv("PULSE_SERVER", previousServer->c_str(), 1);
        folder.deleteRecursively();
    }

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool isReady() const { return ready; }
    void stop() { stopProcess(pid); }
    juce::String log() const { return folder.getChildFile("server.log").loadFileAsString(); }

    // The private home and runtime folder for the programs the test starts.
    std::vector<std::string> environment() const
    {
        return { "HOME=" + folder.getChildFile("home").getFullPathName().toStdString(),
                 "XDG_RUNTIME_DIR=" + folder.getChildFile("runtime").getFullPathName().toStdString(),
                 "XDG_CONFIG_HOME=" + folder.getChildFile("home").getFullPathName().toStdString(),
                 "PULSE_SERVER=unix:" + socket.getFullPathName().toStdString() };
    }

    // pactl's answer (stdout and stderr) on this server.
    juce::String pactl(const juce::String& arguments) const
    {
        juce::ChildProcess child;
        juce::StringArray args { findProgram("pactl").getFullPathName() };
        // Splits on spaces, treating double-quoted text as one token.
        args.addTokens(arguments, " ", "\"");
        args.removeEmptyStrings();
        // If pactl cannot be started the answer is empty, so callers find no lines.
        if (! child.start(args))
            return {};
        return child.readAllProcessOutput();
    }

    juce::String defaultSink() const
    {
        for (const auto& line : juce::StringArray::fromLines(pactl("info")))
            if (line.startsWith("Default Sink: "))
                return line.fromFirstOccurrenceOf(": ", false, false).trim();
        return {};
    }

    // The sinks the streams of an application play to.
    juce::StringArray streamSinks(const juce::String& application) const
    {
        // Maps a sink's index (first tab field) to its name (second), because list sink-inputs
        // reports sinks by index; a line "1\tspeakers\t..." maps "1" to "speakers".
        juce::StringPairArray names;
        for (const auto& line : juce::StringArray::fromLines(pactl("list short sinks")))
            if (const auto fields = juce::StringArray::fromTokens(line, "\t", {}); fields.size() >= 2)
                names.set(fields[0], fields[1]);
        juce::StringArray result;
        juce::String sink;
        for (const auto& line : juce::StringArray::fromLines(pactl("list sink-inputs")))
        {
            const auto text = line.trim();
            // Each "Sink Input #" starts a new stream and clears the sink, the "Sink: " line then
            // sets it, and a matching application.name adds that sink. An index missing from names
            // gives an empty string.
            if (text.startsWith("Sink Input #"))
                sink = {};
            else if (text.startsWith("Sink: "))
                sink = names[text.fromFirstOccurrenceOf(": ", false, false).trim()];
            else if (text == "application.name = \"" + application + "\"")
                result.add(sink);
        }
        return result;
    }

    // Each name is the second tab-separated field of a line of pactl list short sinks.
    juce::StringArray sinkNames() const
    {
        juce::StringArray result;
        for (const auto& line : juce::StringArray::fromLines(pactl("list short sinks")))
            if (const auto fields = juce::StringArray::fromTokens(line, "\t", {}); fields.size() >= 2)
                result.add(fields[1]);
        return result;
    }

    juce::File folder;

private:
    juce::File socket;
    pid_t pid = -1;
    bool ready = false;
    std::optional<std::string> previousServer;
};
} // namespace corvana::test
