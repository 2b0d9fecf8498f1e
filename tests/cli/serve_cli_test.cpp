/*
 * Drives corvana-cli serve as a background process and talks to it over the WebSocket bridge
 * reached through the page address it prints. ServeProcess spawns the program with standard output
 * on a pipe, reads the first line as the address, and ends it with SIGINT or, on destruction,
 * SIGKILL. ServePage connects with that address's origin, runs Boost.Beast I/O on its own thread
 * and queues every incoming event under a mutex. call() sends an invoke and waits for the
 * completion whose promiseId matches its id. The tests cover projects that cannot open, the start
 * project served without arguments, and a safety stop when a JACK server stops under running DSP.
 */
#include "cli/CliTest.h"
#include "support/JackServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// corvana-cli serve in the background: the address it prints, and Ctrl-C.
class ServeProcess
{
public:
    // argv points into `all`, so those strings must stay alive until posix_spawn returns.
    explicit ServeProcess(const std::vector<std::string>& args)
    {
        std::vector<std::string> all { CORVANA_CLI_PATH, "serve" };
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2] {};
        // If the pipe fails, pid and output stay -1, and address() then waits out its timeout and
        // returns an empty string.
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end, the read end is closed and
        // standard error goes to /dev/null.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end so read() returns 0 once the child exits, which ends
        // address().
        close(out[1]);
        output = out[0];
    }

    ~ServeProcess()
    {
        // A child that was never interrupted, or did not end in time, is killed and reaped here.
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }

    // The first line of standard output, the page's address.
    std::string address(std::chrono::milliseconds timeout = 20s)
    {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
        {
            pollfd p { output, POLLIN, 0 };
            // Waiting in 100 ms slices keeps checking the deadline even when nothing arrives.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char chunk[256];
            const auto n = read(output, chunk, sizeof(chunk));
            // End of file or a read error stops the wait.
            if (n <= 0)
                break;
            text.append(chunk, static_cast<size_t>(n));
        }
        const auto newline = text.find('\n');
        // Only the text before the first newline is returned, or an empty string if none came.
        return newline == std::string::npos ? std::string() : text.substr(0, newline);
    }

    // Ctrl-C; the exit status, or -1 when it did not end normally within 20 s.
    int interrupt()
    {
        kill(pid, SIGINT);
        int status = 0;
        // 2000 checks 10 ms apart make up the 20 s limit.
        for (int i = 0; i < 2000; ++i)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                // pid is cleared so the destructor does not signal a process that has already been
                // reaped.
                pid = -1;
                // A child ended by a signal also counts as -1.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // On a timeout pid stays set, so the destructor kills the child.
        return -1;
    }

    pid_t pid = -1;

private:
    int output = -1;
};

// The page's end of serve's bridge, as the served script speaks it.
class ServePage
{
public:
    // `address` is "http://127.0.0.1:PORT/SECRET/WINDOW/?ui=...".
    explicit ServePage(const std::string& address) : ws(ioc)
    {
        const std::string scheme = "http://127.0.0.1:";
        const auto slash = address.find('/', scheme.size());
        const std::string origin = address.substr(0, slash);
        const auto port = static_cast<unsigned short>(std::stoi(address.substr(scheme.size(), slash - scheme.size())));
        const std::string path = address.substr(slash, address.find('?') - slash) + "__bridge";
        beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        // Every handshake request carries the page's own origin.
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
        // The connect and the handshake block on the caller's thread before the I/O thread exists.
        ws.handshake("127.0.0.1", path);
        // The first async read is queued before run(), so the io_context has work and run() does
        // not return at once.
        read();
        thread = std::thread([this] { ioc.run(); });
    }

    ~ServePage()
    {
        // The close is posted to the I/O thread so the stream is never touched from two threads.
        // The pending read then fails, the read chain ends, run() returns and join() completes.
        net::post(ioc, [this] {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
        thread.join();
    }

    // Calls a native function; undefined when no answer came in time.
    juce::var call(const juce::String& name, const juce::Array<juce::var>& params = {})
    {
        // Ids start at 1 and grow with each call, so each completion can be matched to one
        // request.
        const auto id = ++lastId;
        auto payload = std::make_unique<juce::DynamicObject>();
        payload->setProperty("name", name);
        payload->setProperty("params", params);
        payload->setProperty("resultId", id);
        send("__juce__invoke", juce::var(payload.release()));
        juce::var answer;
        // Only the completion carrying this call's id is taken; completions for other calls stay
        // queued.
        if (! next(
                "__juce__complete", [id](const juce::var& p) { return static_cast<juce::int64>(p["promiseId"]) == id; },
                answer, 10s))
            return {};
        // The result property of the completion, or an undefined var after 10 s with no answer.
        return answer["result"];
    }

    // Waits for the next message of `event`.
    bool next(const juce::String& event, juce::var& payload, std::chrono::milliseconds timeout)
    {
        // Takes the oldest queued message of the event, whatever its payload.
        return next(event, [](const juce::var&) { return true; }, payload, timeout);
    }

    int count(const juce::String& event)
    {
        const std::lock_guard guard(lock);
        // Counts queued messages without taking them.
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.first == event; }));
    }

    void forget(const juce::String& event)
    {
        const std::lock_guard guard(lock);
        // Drops queued messages of the event, so later next() calls see only newer ones.
        std::erase_if(messages, [&](const auto& m) { return m.first == event; });
    }

private:
    bool next(const juce::String& event, const std::function<bool(const juce::var&)>& wanted, juce::var& payload,
              std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(lock);
        // The predicate is rechecked on each notification, so spurious wakeups do no harm. On
        // timeout it returns false and leaves `payload` untouched.
        return arrived.wait_for(guard, timeout, [&] {
            for (auto it = messages.begin(); it != messages.end(); ++it)
                if (it->first == event && wanted(it->second))
                {
                    // The first match in arrival order is handed over and removed.
                    payload = it->second;
                    messages.erase(it);
                    return true;
                }
            return false;
        });
    }

    void send(const juce::String& event, const juce::var& payload)
    {
        auto message = std::make_unique<juce::DynamicObject>();
        message->setProperty("event", event);
        message->setProperty("payload", payload);
        // The message goes out as single-line JSON with "event" and "payload" keys. The shared_ptr
        // keeps the text alive until the posted handler runs.
        auto text = std::make_shared<std::string>(juce::JSON::toString(juce::var(message.release()), true).toStdString());
        // The write runs on the I/O thread, one at a time with the reads; write errors are
        // ignored.
        net::post(ioc, [this, text] {
            ws.text(true);
            beast::error_code ignored;
            ws.write(net::buffer(*text), ignored);
        });
    }

    void read()
    {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            // Any error, including the close from the destructor, ends the read chain.
            if (ec)
                return;
            const auto message = juce::JSON::parse(juce::String(beast::buffers_to_string(buffer.data())));
            // The buffer is emptied so the next message starts fresh.
            buffer.consume(buffer.size());
            {
                const std::lock_guard guard(lock);
                messages.emplace_back(message["event"].toString(), message["payload"]);
            }
            arrived.notify_all();
            // Re-arms the read so every message is queued.
            read();
        });
    }

    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::mutex lock;
    std::condition_variable arrived;
    // Messages that have arrived but have not been taken, oldest first.
    std::deque<std::pair<juce::String, juce::var>> messages;
    // Last request id sent by call().
    juce::int64 lastId = 0;
    std::thread thread;
};

// JUCE's JACK driver names the server's device "system".
juce::var jackSetup()
{
    // Parameter for setAudioSetup: a JACK device named "system" for both input and output, at 48
    // kHz with a 1024-sample buffer.
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty("type", "JACK");
    o->setProperty("inputDeviceName", "system");
    o->setProperty("outputDeviceName", "system");
    o->setProperty("sampleRate", 48000);
    o->setProperty("bufferSize", 1024);
    return juce::var(o.get());
}

using ServeCli = corvana::test::CliTest;

// A project that cannot be opened, or a new one whose folder is missing,
// stops serve before it prints an address.
TEST_F(ServeCli, ProjectThatCannotOpenEndsWithItsMessage)
{
    struct Case
    {
        std::string path;
        const char* message;
    };
    // Read fine, but its FIR Blocks were designed for 96 kHz and the device here runs at 48 kHz.
    const auto reference = juce::File(corvana::test::CliTest::reference("reference-3way-stereo.corv")).loadFileAsString();
    // Confirms the text to be replaced is present, so the 96k copy really differs from the
    // reference.
    ASSERT_TRUE(reference.contains("\"sampleRateHz\":48000"));
    write("96k.corv", reference.replace("\"sampleRateHz\":48000", "\"sampleRateHz\":96000").toStdString());
    // check accepts the copy, so serve's refusal comes from the device sample rate and not from
    // reading the file.
    ASSERT_EQ(run({ "check", pathIn("96k.corv") }).exitCode, 0);

    const auto broken = write("broken.corv", "{ \"schemaVersion\": 3,");
    // broken.corv is a file, so broken.corv/new.corv has no folder to be created in and gets the
    // same message as a missing folder.
    const Case cases[] = {
        { pathIn("96k.corv"), "The FIR design sample rate does not match the audio device sample rate." },
        { pathIn("no-such-folder/new.corv"), "does not exist, so new.corv cannot be created there." },
        { pathIn("broken.corv/new.corv"), "does not exist, so new.corv cannot be created there." },
        { broken, "The project file is not valid JSON." },
    };
    for (const auto& c : cases)
    {
        const auto r = run({ "serve", c.path });
        EXPECT_EQ(r.exitCode, 1) << c.path;
        EXPECT_EQ(r.out, "") << "no address for a project that did not open";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A missing folder is told before any device opens, in one line.
    const auto r = run({ "serve", pathIn("no-such-folder/new.corv") });
    // The whole of standard error is exactly this one line.
    EXPECT_EQ(r.err, "The folder " + pathIn("no-such-folder") + " does not exist, so new.corv cannot be created there.\n");
}

// Without a project, serve starts where the application starts: the stereo
// 2-way layout, each way on its own physical output, every terminal placed.
TEST_F(ServeCli, StartsFromTheApplicationsStartProject)
{
    ServeProcess serve({});
    const auto address = serve.address();
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    juce::var state;
    {
        // The page is scoped so its bridge closes before the interrupt.
        ServePage page(address);
        // getState returns JSON text, which is parsed again here.
        state = juce::JSON::parse(page.call("getState").toString());
    }
    EXPECT_EQ(state["speakerConfiguration"].toString(), "stereo");
    EXPECT_EQ(state["inputs"].size(), 2);
    ASSERT_EQ(state["outputs"].size(), 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(static_cast<int>(state["outputs"][j]["physicalChannel"]), j + 1) << "output " << j + 1;
    juce::StringArray nodes;
    for (const auto& node : *state["canvas"]["nodes"].getArray())
        nodes.add(node["id"].toString());
    EXPECT_EQ(nodes.joinIntoString(" "), "in1 in2 out1 out2 out3 out4");
    EXPECT_EQ(state["canvas"]["connections"].size(), 4);
    EXPECT_EQ(serve.interrupt(), 0);
}

// The audio server goes away while DSP runs: the page hears why, once, and the
// project itself is muted, as in the application.
TEST_F(ServeCli, SafetyStopReachesThePageAndMutesTheProject)
{
    const auto jackd = corvana::test::findJackd();
    if (! jackd.existsAsFile())
        GTEST_SKIP() << "jackd is not installed";
    // The longest buffer: a real device keeps the wall-clock deadline, which a
    // shared machine can miss.
    corvana::test::JackServer jack(jackd, 1024);
    ASSERT_TRUE(jack.ready()) << jack.problem();

    const auto project = pathIn("stop.corv");
    ASSERT_TRUE(juce::File(reference("reference-3way-stereo.corv")).copyFileTo(juce::File(project)));
    ServeProcess serve({ project });
    const auto address = serve.address();
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    ServePage page(address);

    ASSERT_TRUE(static_cast<bool>(page.call("setAudioSetup", { jackSetup() }))) << "serve did not open the JACK server";
    // setMasterMute answers with an integer that must not be negative.
    ASSERT_GE(static_cast<juce::int64>(page.call("setMasterMute", { false })), 0);
    ASSERT_TRUE(static_cast<bool>(page.call("saveProject")));
    // The saved file starts with Master Mute off, so a later "on" in the file can only come from
    // the stop.
    ASSERT_FALSE(static_cast<bool>(juce::JSON::parse(juce::File(project).loadFileAsString())["masterMute"]));
    bool running = false;
    // Up to five attempts, each unmuting, starting DSP, waiting 300 ms and reading the running
    // flag.
    for (int attempt = 0; attempt < 5 && ! running; ++attempt)
    {
        ASSERT_GE(static_cast<juce::int64>(page.call("setMasterMute", { false })), 0);
        ASSERT_GE(static_cast<juce::int64>(page.call("setRunning", { true })), 0);
        std::this_thread::sleep_for(300ms);
        running = static_cast<bool>(juce::JSON::parse(page.call("getState").toString())["running"]);
    }
    ASSERT_TRUE(running);
    // Errors raised while starting are dropped, so only those after the server stops are counted.
    page.forget("nativeError");

    jack.stop();
    const juce::String stopped = "Safety stop: The audio device was disconnected or stopped. Master Mute is on. Check the device, then press Run manually.";
    const juce::String deadline = "Safety stop: DSP processing exceeded the audio buffer deadline. Master Mute is on. Increase the buffer size, then press Run manually.";
    juce::StringArray told;
    juce::var message;
    // Collects every nativeError until 3 s pass without one.
    while (page.next("nativeError", message, 3s))
        told.add(message.toString());
    // A deadline the busy machine missed just before may come first, or (not yet
    // taken when the server went) instead: the first cause is the one reported.
    const bool once = told == juce::StringArray { stopped } || told == juce::StringArray { deadline, stopped }
                      || told == juce::StringArray { deadline };
    EXPECT_TRUE(once) << told.joinIntoString(" | ");

    const auto state = juce::JSON::parse(page.call("getState").toString());
    EXPECT_FALSE(static_cast<bool>(state["running"]));
    EXPECT_TRUE(static_cast<bool>(state["masterMute"]));
    // The forced mute changed the project, so it counts as unsaved.
    EXPECT_TRUE(static_cast<bool>(state["hasUnsavedChanges"]));
    ASSERT_TRUE(static_cast<bool>(page.call("saveProject")));
    EXPECT_TRUE(static_cast<bool>(juce::JSON::parse(juce::File(project).loadFileAsString())["masterMute"]))
        << "the project's own master mute is on";
    EXPECT_EQ(serve.interrupt(), 0);
}
} // namespace
