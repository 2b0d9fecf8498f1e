/*
 * Gives the bridge UI tests a message-loop pump, a blocking HTTP GET against the bridge server, a
 * WebSocket client that plays the page's side of a window, and a gtest fixture that builds an
 * engine on the test audio device. The test thread is made the JUCE message thread, so every wait
 * here (pumpUntil, PageSocket::waitFor and resultOf, BridgeTest::call) dispatches queued messages
 * while it polls, letting the bridge's asynchronous answers run. PageSocket's own thread only
 * reads and queues decoded messages under a mutex, and the test thread takes them out.
 * BridgeTest::SetUp resets the bridge platform and analyzer cache and configures the device at 48
 * kHz with 256-sample buffers; TearDown destroys the bridges before the engine.
 */
#pragma once

#include "engine/AudioEngine.h"
#include "engine/TestAudioDevice.h"
#include "ui/BridgePlatform.h"
#include "ui/BridgeProtocol.h"
#include "ui/BridgeServer.h"
#include "ui/WebUIBridge.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <functional>
#include <memory>
#include <string>

namespace juce
{
// pumpUntil treats a false return as an empty queue and sleeps 1 ms instead of spinning.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace speaker::test
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs the message loop until `done` or the time is up; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    // The deadline is fixed once, and done() is checked before it, so a condition that already
    // holds returns true even with a timeout of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Dispatches at most one message per check, so done() is re-evaluated after every message.
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The condition is never true, so this always runs the full time and discards the false result; it
// gives late or duplicate messages time to arrive.
inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

struct HttpAnswer
{
    int status = 0;
    std::string contentType;
    std::string body;
};

// Opens a new loopback connection to the server's port for each request and blocks without a
// timeout; the Content-Type field is empty when the response has none.
inline HttpAnswer httpGet(const std::string& target)
{
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(BridgeServer::instance().port())));
    // The 11 selects HTTP/1.1, which is why a Host field is set.
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return { static_cast<int>(response.result_int()), std::string(response[http::field::content_type]), response.body() };
}

// A page's end of a window's socket. Its own thread reads; the test thread
// waits while pumping the message loop.
class PageSocket
{
public:
    // Throws boost::system::system_error when the handshake is refused.
    explicit PageSocket(const std::string& path, const std::string& origin = BridgeServer::instance().origin())
        : ws(ioc)
    {
        // The TCP layer must be connected before the synchronous handshake below.
        auto& socket = beast::get_lowest_layer(ws);
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(BridgeServer::instance().port())));
        // The decorator copies origin by value; an empty origin sends the handshake with no Origin
        // field at all.
        ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
            if (! origin.empty())
                r.set(http::field::origin, origin);
        }));
        // The client accepts reads up to twice the server's own message limit, so a test never
        // runs into the client's limit first.
        ws.read_message_max(BridgeServer::kMaxMessageBytes * 2);
        // Runs on the constructing thread before the reader thread exists; if it throws, no thread
        // has been started.
        ws.handshake("127.0.0.1", path);
        // Queues the first read before ioc.run() starts, so run() has work and does not return at
        // once.
        read();
        thread = std::thread([this] { ioc.run(); });
    }

    ~PageSocket()
    {
        // The close is posted because ws is used only on the io thread; it fails the pending read,
        // whose handler then stops re-queueing, so run() returns and the join ends.
        net::post(ioc, [this] {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
        if (thread.joinable())
            thread.join();
    }

    void sendText(std::string text)
    {
        // The text lives in a shared_ptr that the write handler keeps, so the buffer outlives the
        // asynchronous write.
        auto message = std::make_shared<std::string>(std::move(text));
        std::promise<void> sent;
        auto future = sent.get_future();
        net::post(ioc, [this, message, &sent] {
            ws.text(true);
            ws.async_write(net::buffer(*message), [message, &sent](beast::error_code, std::size_t) { sent.set_value(); });
        });
        // The write's error is ignored: the promise is set on success and failure alike.
        future.wait_for(std::chrono::seconds(30));
    }

    // Sends the message a page sends to invoke a native function; its answer arrives as
    // __juce__complete with promiseId equal to id, which resultOf looks for.
    void call(const juce::String& name, const juce::Array<juce::var>& params, juce::int64 id)
    {
        auto payload = std::make_unique<juce::DynamicObject>();
        payload->setProperty("name", name);
        payload->setProperty("params", params);
        payload->setProperty("resultId", id);
        sendText(encodeBridgeMessage("__juce__invoke", juce::var(payload.release())));
    }

    // Pumps the message loop while waiting for the next message of `event`.
    bool waitFor(const juce::String& event, juce::var& payload, int timeoutMs = 5000)
    {
        // take removes the oldest matching message, so repeated waits consume the messages of one
        // event in arrival order.
        return pumpUntil([&] { return take(event, payload); }, timeoutMs);
    }

    // The result of call `id`.
    bool resultOf(juce::int64 id, juce::var& result, int timeoutMs = 5000)
    {
        // Only a completion whose promiseId matches is removed; answers to other calls stay
        // queued.
        return pumpUntil(
            [&] {
                const std::lock_guard guard(lock);
                for (auto it = messages.begin(); it != messages.end(); ++it)
                    if (it->first == "__juce__complete" && static_cast<juce::int64>(it->second["promiseId"]) == id)
                    {
                        result = it->second["result"];
                        messages.erase(it);
                        return true;
                    }
                return false;
            },
            timeoutMs);
    }

    // Counts without removing anything.
    int count(const juce::String& event)
    {
        const std::lock_guard guard(lock);
        int n = 0;
        for (auto& m : messages)
            n += m.first == event ? 1 : 0;
        return n;
    }

    void clear()
    {
        const std::lock_guard guard(lock);
        messages.clear();
    }

    bool waitClosed(int timeoutMs = 5000)
    {
        return pumpUntil([&] { return closed.load(); }, timeoutMs);
    }

private:
    void read()
    {
        // The handler runs on the io thread; any error, including the close posted by the
        // destructor, sets closed and ends the read chain.
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec)
            {
                closed = true;
                return;
            }
            juce::String event;
            juce::var payload;
            // A message that does not decode is dropped without a trace.
            if (decodeBridgeMessage(beast::buffers_to_string(buffer.data()), event, payload))
            {
                const std::lock_guard guard(lock);
                messages.emplace_back(event, payload);
            }
            // Each read appends one whole message, so the buffer is emptied before the next.
            buffer.consume(buffer.size());
            read();
        });
    }

    bool take(const juce::String& event, juce::var& payload)
    {
        const std::lock_guard guard(lock);
        for (auto it = messages.begin(); it != messages.end(); ++it)
            if (it->first == event)
            {
                payload = it->second;
                messages.erase(it);
                return true;
            }
        return false;
    }

    // ws is built from ioc, so ioc must be declared first; members are destroyed in reverse order,
    // after the destructor has joined the thread.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::mutex lock;
    std::deque<std::pair<juce::String, juce::var>> messages;
    // Atomic because the io thread sets it and the test thread reads it.
    std::atomic<bool> closed { false };
    std::thread thread;
};

// An engine on the test device with the default stereo project.
class BridgeTest : public ::testing::Test
{
protected:
    // Bridge code and pumpUntil dispatch on the message thread, which this makes the test thread.
    static void SetUpTestSuite() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }

    void SetUp() override
    {
        // Clears platform hooks, such as a file dialog, that an earlier test installed.
        resetBridgePlatform();
        WebUIBridge::clearAnalyzerCache();
        engine = std::make_unique<AudioEngine>();
        TestDeviceConfig config;
        config.name = "Bridge Test Device";
        // One device configuration serves as both input and output, named below.
        engine->getDeviceManager().addAudioDeviceType(
            std::make_unique<TestAudioDeviceType>(std::vector<TestDeviceConfig> { config }));
        juce::DynamicObject::Ptr setup = new juce::DynamicObject();
        setup->setProperty("type", TestAudioDeviceType::kDefaultTypeName);
        setup->setProperty("inputDeviceName", config.name);
        setup->setProperty("outputDeviceName", config.name);
        setup->setProperty("sampleRate", 48000);
        setup->setProperty("bufferSize", 256);
        std::string error;
        // A fatal failure here skips the test body; TearDown still runs.
        ASSERT_TRUE(engine->setAudioSetup(juce::var(setup.get()), error)) << error;
    }

    void TearDown() override
    {
        // Each bridge refers to *engine, so bridges go first; the pump then lets messages posted
        // during their teardown run while the engine still exists.
        bridges.clear();
        pumpFor(20);
        if (engine)
        {
            std::string error;
            // Stops DSP in case a test started it; a failure is ignored.
            engine->setRunning(false, error);
        }
        engine.reset();
        resetBridgePlatform();
    }

    // The defaults make a main window (empty module id) with no callbacks that counts as visible
    // and showing; the reference stays valid until bridges is cleared.
    WebUIBridge& makeBridge(const juce::String& moduleId = {}, WindowCallbacks callbacks = {},
                            std::function<bool()> visible = [] { return true; },
                            std::function<bool()> showing = [] { return true; })
    {
        bridges.push_back(std::make_unique<WebUIBridge>(*engine, moduleId, std::move(callbacks), std::move(visible),
                                                        std::move(showing)));
        return *bridges.back();
    }

    // Calls a function directly; fails the test if it does not answer in time.
    juce::var call(WebUIBridge& bridge, const juce::String& name, std::initializer_list<juce::var> list = {},
                   int* answers = nullptr)
    {
        juce::Array<juce::var> args;
        for (const auto& v : list)
            args.add(v);
        // Shared pointers because the callback can run after this returns, for example as a second
        // answer.
        auto result = std::make_shared<juce::var>();
        auto count = std::make_shared<int>(0);
        bridge.invoke(name, args, [result, count](const juce::var& v) {
            *result = v;
            ++*count;
        });
        EXPECT_TRUE(pumpUntil([&] { return *count > 0; })) << name;
        // Gives a second answer time to arrive, so the count check catches a function that answers
        // twice.
        pumpFor(5);
        if (answers != nullptr)
            *answers = *count;
        EXPECT_EQ(*count, 1) << name << " answered more than once";
        return *result;
    }

    std::unique_ptr<AudioEngine> engine;
    std::vector<std::unique_ptr<WebUIBridge>> bridges;
};
} // namespace speaker::test
