// The loopback server: who may reach it, what it serves, and how it survives
// hostile pages.

#include "UiTestSupport.h"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace speaker::test
{
namespace
{
class TransportTest : public BridgeTest
{
protected:
    // Drops the origin from the window's URL. What remains is the path under the server, which the
    // cases below treat as /secret/window/.
    std::string pagePath(WebUIBridge& b)
    {
        const auto url = BridgeServer::instance().windowUrl(b.getWindowId());
        return url.substr(BridgeServer::instance().origin().size());
    }
};

TEST_F(TransportTest, ListensOnLoopbackBehindALongRandomSecret)
{
    auto& server = BridgeServer::instance();
    ASSERT_TRUE(server.isListening()) << server.startError();
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));
    // 64 lowercase hex characters.
    EXPECT_EQ(server.secret().size(), 64u);
    EXPECT_TRUE(juce::String(server.secret()).containsOnly("0123456789abcdef"));

    // The listening socket is bound to 127.0.0.1, not to every interface.
    net::io_context ioc;
    tcp::socket probe(ioc);
    probe.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())));
    EXPECT_EQ(probe.remote_endpoint().address().to_string(), "127.0.0.1");
    beast::error_code ec;
    tcp::socket other(ioc);
    other.connect(tcp::endpoint(net::ip::make_address("127.0.0.2"), static_cast<unsigned short>(server.port())), ec);
    EXPECT_TRUE(ec) << "reachable on 127.0.0.2";
}

// A start URL is the window URL plus ?ui= and the resource version. A module window also gets
// &module= and its module id.
TEST_F(TransportTest, StartUrlCarriesSecretWindowAndQuery)
{
    auto& main = makeBridge();
    auto& module = makeBridge("node3");
    const auto version = WebUIBridge::uiResourceVersion();
    EXPECT_EQ(main.startUrl(), juce::String(BridgeServer::instance().windowUrl(main.getWindowId())) + "?ui=" + version);
    EXPECT_EQ(module.startUrl(),
              juce::String(BridgeServer::instance().windowUrl(module.getWindowId())) + "?ui=" + version + "&module=node3");
    EXPECT_TRUE(main.startUrl().contains(BridgeServer::instance().secret()));
    EXPECT_NE(main.getWindowId(), module.getWindowId());
}

TEST_F(TransportTest, ServesThePageOnlyBelowTheSecret)
{
    auto& b = makeBridge();
    const auto base = pagePath(b);
    const auto version = WebUIBridge::uiResourceVersion().toStdString();

    const auto html = httpGet(base);
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(html.contentType, "text/html");
    EXPECT_NE(html.body.find("window.__JUCE__"), std::string::npos);
    EXPECT_NE(html.body.find("<title>Corvana</title>"), std::string::npos);
    EXPECT_NE(html.body.find("id=\"root\""), std::string::npos);
    // Every asset reference carries the resource version as a query.
    for (const auto ref : { "./assets/app.js?ui=", "./assets/app.css?ui=", "./app-icon.png?ui=" })
        EXPECT_NE(html.body.find(ref + version), std::string::npos) << ref;
    // The backend script must come before the app script, so window.__JUCE__ exists when the app
    // runs.
    EXPECT_LT(html.body.find("window.__JUCE__"), html.body.find("./assets/app.js"));

    struct Case
    {
        std::string target;
        int status;
        std::string type;
    };
    const std::string secret = BridgeServer::instance().secret();
    std::string wrongSecret = secret;
    // Changing the first character between 'a' and 'b' keeps the length but makes the secret
    // wrong.
    wrongSecret[0] = wrongSecret[0] == 'a' ? 'b' : 'a';
    // Queries on assets are ignored. A 404 comes back for unknown files, the bridge path over
    // plain HTTP, a missing, wrong or half-length secret, an unknown window, and a path with a
    // prefix before the secret.
    const Case cases[] = {
        { base + "index.html", 200, "text/html" },
        { base + "assets/app.js?ui=whatever&x=1", 200, "text/javascript" },
        { base + "assets/app.css", 200, "text/css" },
        { base + "app-icon.png", 200, "image/png" },
        { base + "other.js", 404, "" },
        { base + "__bridge", 404, "" },
        { "/", 404, "" },
        { "/index.html", 404, "" },
        { "/assets/app.js", 404, "" },
        { "/" + secret + "/", 404, "" },
        { "/" + secret + "/w999999/", 404, "" },
        { "/" + wrongSecret + "/" + b.getWindowId() + "/", 404, "" },
        { "/" + secret.substr(0, 32) + "/" + b.getWindowId() + "/", 404, "" },
        { "/x/" + secret + "/" + b.getWindowId() + "/", 404, "" },
    };
    for (const auto& c : cases)
    {
        const auto answer = httpGet(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        // Refused answers must not carry the injected backend.
        if (c.status == 200)
            EXPECT_EQ(answer.contentType, c.type) << c.target;
        else
            EXPECT_EQ(answer.body.find("__JUCE__"), std::string::npos) << c.target;
    }
}

TEST_F(TransportTest, ResourceProviderTable)
{
    // Lookup goes by the part after the last directory with the query dropped, so
    // /x/y/assets/app.js?ui=1 still finds the script and /?a=b finds the page.
    EXPECT_FALSE(WebUIBridge::resourceForPath("/nothing").has_value());
    EXPECT_EQ(WebUIBridge::resourceForPath("/x/y/assets/app.js?ui=1")->mimeType, "text/javascript");
    const auto html = WebUIBridge::resourceForPath("/?a=b");
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(html->mimeType, "text/html");
    // The provider itself does not carry the backend; the transport adds it.
    EXPECT_EQ(html->data.find("__JUCE__"), std::string::npos);
    const auto version = WebUIBridge::uiResourceVersion();
    EXPECT_FALSE(version.isEmpty());
    EXPECT_TRUE(version.containsOnly("0123456789abcdef"));
    // The version is non-empty lowercase hex with a nonzero first digit.
    EXPECT_NE(version[0], '0');
}

TEST_F(TransportTest, WebSocketNeedsTheBridgePathAndTheServersOrigin)
{
    auto& b = makeBridge();
    const auto path = BridgeServer::instance().bridgePath(b.getWindowId());
    const auto secret = BridgeServer::instance().secret();
    const auto origin = BridgeServer::instance().origin();

    struct Refused
    {
        std::string path;
        std::string origin;
    };
    // The upgrade is refused for these cases: no Origin, another host, the localhost alias, the
    // right host on another port, or the "null" origin. It is also refused for a path without
    // __bridge, an unknown window, no secret, or a secret of the right length but the wrong value.
    const Refused refused[] = {
        { path, "" },
        { path, "http://evil.example" },
        { path, "http://localhost:" + std::to_string(BridgeServer::instance().port()) },
        { path, "http://127.0.0.1:1" },
        { path, "null" },
        { "/" + secret + "/" + b.getWindowId() + "/", origin },
        { "/" + secret + "/w999999/__bridge", origin },
        { "/__bridge", origin },
        { "/" + std::string(64, '0') + "/" + b.getWindowId() + "/__bridge", origin },
    };
    for (const auto& r : refused)
        EXPECT_THROW(PageSocket(r.path, r.origin), boost::system::system_error) << r.path << " from " << r.origin;

    PageSocket page(path);
    page.call("hasUnsavedChanges", {}, 7);
    juce::var result;
    ASSERT_TRUE(page.resultOf(7, result));
    EXPECT_TRUE(result.isBool());
}

TEST_F(TransportTest, HostileMessagesLeaveServerAndOtherWindowsWorking)
{
    auto& a = makeBridge();
    auto& b = makeBridge("routing");
    PageSocket hostile(BridgeServer::instance().bridgePath(a.getWindowId()));
    PageSocket other(BridgeServer::instance().bridgePath(b.getWindowId()));

    // These cover empty and truncated JSON, a top-level array, wrongly typed fields, a string
    // resultId, a resultId too large for an int, nesting 100000 deep, and a 100000-character event
    // name. Only resultIds 2 and 3 are checked below.
    const std::string messages[] = {
        "",
        "not json",
        "{",
        "{\"event\":",
        "[1,2,3]",
        "{\"event\":42}",
        "{\"event\":\"__juce__invoke\"}",
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":7,\"resultId\":1}}",
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"getState\",\"resultId\":\"x\"}}",
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"getState\",\"resultId\":1e308}}",
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"setParameter\",\"params\":\"oops\",\"resultId\":2}}",
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"addCanvasModule\",\"params\":[{},[],null],\"resultId\":3}}",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"event\":\"" + std::string(100000, 'x') + "\"}",
    };
    for (const auto& m : messages)
        hostile.sendText(m);

    // Unknown names answer undefined, so the page's promise does not hang.
    hostile.call("noSuchFunction", {}, 11);
    // Starting at 1 means a void result can only come from a real answer.
    juce::var result = 1;
    ASSERT_TRUE(hostile.resultOf(11, result));
    EXPECT_TRUE(result.isVoid() || result.isUndefined());

    // The wrongly typed calls still answered once each, with their failure.
    ASSERT_TRUE(hostile.resultOf(2, result));
    EXPECT_EQ(static_cast<int>(result), -1);
    ASSERT_TRUE(hostile.resultOf(3, result));
    EXPECT_FALSE(static_cast<bool>(result));

    other.call("getState", {}, 1);
    ASSERT_TRUE(other.resultOf(1, result));
    EXPECT_TRUE(result.toString().startsWith("{"));
    // The window's page is still served over HTTP after the flood of bad messages.
    EXPECT_EQ(httpGet(BridgeServer::instance().windowUrl(a.getWindowId()).substr(BridgeServer::instance().origin().size())).status, 200);
}

TEST_F(TransportTest, OversizedMessageClosesOnlyThatSocket)
{
    auto& a = makeBridge();
    PageSocket big(BridgeServer::instance().bridgePath(a.getWindowId()));
    PageSocket small(BridgeServer::instance().bridgePath(a.getWindowId()));
    // The string argument alone is kMaxMessageBytes long, so the whole message goes over the cap
    // no matter how the cap is counted.
    std::string huge = "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"setClipboardText\",\"params\":[\"";
    huge += std::string(BridgeServer::kMaxMessageBytes, 'a');
    huge += "\"],\"resultId\":1}}";
    big.sendText(std::move(huge));
    EXPECT_TRUE(big.waitClosed(20000));

    small.call("hasUnsavedChanges", {}, 5);
    juce::var result;
    EXPECT_TRUE(small.resultOf(5, result));
    // An unchanged clipboard shows that the oversized call never ran.
    EXPECT_EQ(bridgePlatform().getClipboardText(), juce::String());
}

TEST_F(TransportTest, CompletionsReachOnlyTheCallingPageWhileEventsReachEvery)
{
    // Two pages of one window (a second tab, or a reload whose old socket is
    // still open) both number their calls from 1.
    auto& a = makeBridge();
    const auto path = BridgeServer::instance().bridgePath(a.getWindowId());
    PageSocket first(path);
    PageSocket second(path);
    // Both sockets must be registered before any call, or some calls might go out on a single
    // connection.
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(a.getWindowId()) == 2; }));

    // Both pages use ids 1 to 20. Each page's answer has its own type (a JSON string or a bool),
    // so a completion routed to the wrong page fails at once.
    constexpr int kCalls = 20;
    for (int id = 1; id <= kCalls; ++id)
    {
        first.call("getState", {}, id);
        second.call("hasUnsavedChanges", {}, id);
    }
    for (int id = 1; id <= kCalls; ++id)
    {
        juce::var result;
        ASSERT_TRUE(first.resultOf(id, result)) << id;
        ASSERT_TRUE(result.isString() && result.toString().startsWith("{")) << "call " << id << " of the first page";
        ASSERT_TRUE(second.resultOf(id, result)) << id;
        ASSERT_TRUE(result.isBool()) << "call " << id << " of the second page";
    }
    // Gives any stray completions time to arrive before the counts are checked.
    pumpFor(100);
    EXPECT_EQ(first.count("__juce__complete"), 0);
    EXPECT_EQ(second.count("__juce__complete"), 0);

    a.emitError("Stop DSP before undoing a change.");
    juce::var payload;
    EXPECT_TRUE(first.waitFor("nativeError", payload));
    EXPECT_TRUE(second.waitFor("nativeError", payload));
}

#if defined(__SANITIZE_ADDRESS__)
// Freed pieces of the flood would otherwise sit in the sanitizer's 256 MB
// quarantine and read as held by the server.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}
#endif

namespace
{
// VmRSS is given in kB. stol skips the spaces after the label, and the value is scaled to bytes.
// Without the line the result is 0.
long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    return 0;
}

long openDescriptors()
{
    // The count includes the descriptor the directory iterator holds while it reads.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator {});
}
} // namespace

// The stalled socket finishes the handshake and then never reads. The server is sent four times
// its queue cap and must drop the connection. A sampler thread records the peak resident size
// every 2 ms, and that peak must stay within the cap plus slack.
TEST_F(TransportTest, PageThatStopsReadingIsClosedBeforeItHoldsMoreThanTheCap)
{
    auto& a = makeBridge();
    const auto path = BridgeServer::instance().bridgePath(a.getWindowId());
    net::io_context ioc;
    websocket::stream<tcp::socket> stalled(ioc);
    stalled.next_layer().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(BridgeServer::instance().port())));
    stalled.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::origin, BridgeServer::instance().origin()); }));
    stalled.handshake("127.0.0.1", path);
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(a.getWindowId()) == 1; }));

    // Pieces above glibc's largest mmap threshold, so that freed ones leave the
    // resident set at once and it shows what is really held.
    constexpr std::size_t kPiece = std::size_t { 40 } << 20;
    constexpr std::size_t kSent = 4 * BridgeServer::kMaxQueuedBytes;
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kSlack = 192L << 20; // the sanitizer's quarantine and redzones
#else
    constexpr long kSlack = 128L << 20;
#endif
    const auto before = residentBytes();
    std::atomic<long> peak { before };
    std::atomic<bool> sampling { true };
    std::thread sampler([&] {
        while (sampling)
        {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // If kMaxQueuedBytes is not a multiple of kPiece, the last piece takes the total a little past
    // kSent.
    for (std::size_t sent = 0; sent < kSent; sent += kPiece)
        BridgeServer::instance().send(a.getWindowId(), std::string(kPiece, ' '));
    EXPECT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(a.getWindowId()) == 0; }, 20000));
    sampling = false;
    sampler.join();
    EXPECT_LT(peak - before, static_cast<long>(BridgeServer::kMaxQueuedBytes) + kSlack)
        << "held " << (peak - before) / 1048576 << " MB of " << kSent / 1048576 << " MB sent";

    // The page reconnects, and its window serves it as before.
    PageSocket page(path);
    page.call("hasUnsavedChanges", {}, 1);
    juce::var result;
    EXPECT_TRUE(page.resultOf(1, result));
}

TEST_F(TransportTest, ConnectionWithoutACompleteRequestInTimeIsClosed)
{
    auto& a = makeBridge();
    auto& server = BridgeServer::instance();
    constexpr auto kTimeout = std::chrono::milliseconds(300);
    // The restoring destructor puts the default timeout back even when an ASSERT returns early.
    server.setRequestTimeout(kTimeout);
    struct Restore
    {
        ~Restore() { BridgeServer::instance().setRequestTimeout(BridgeServer::kRequestTimeout); }
    } restore;

    const auto request = "GET " + pagePath(a) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    net::io_context ioc;
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
    struct Client
    {
        const char* what;
        tcp::socket socket;
        net::steady_timer timer;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point closedAt {};
        char byte = 0;
    };
    std::vector<std::unique_ptr<Client>> clients;
    // The three clients are: one that sends nothing, one that sends a byte every 40 ms, and one
    // that completes a request and then goes idle.
    for (const char* what : { "idle", "trickling", "idle after a keep-alive answer" })
        clients.push_back(std::make_unique<Client>(Client { what, tcp::socket(ioc), net::steady_timer(ioc) }));
    const auto start = std::chrono::steady_clock::now();
    for (auto& c : clients)
        c->socket.connect(endpoint);

    // Trickling never ends the request and never extends its time.
    std::function<void(Client&)> trickle = [&](Client& c) {
        c.timer.expires_after(std::chrono::milliseconds(40));
        c.timer.async_wait([&](beast::error_code ec) {
            // Trickling stops four bytes short, so the closing blank line is never sent and the
            // request never ends.
            if (ec || c.sent + 4 >= request.size())
                return;
            beast::error_code ignored;
            c.socket.write_some(net::buffer(request.data() + c.sent, 1), ignored);
            ++c.sent;
            trickle(c);
        });
    };
    trickle(*clients[1]);

    // A completed request answers; the wait for the next one has the same limit.
    http::write(clients[2]->socket, http::request<http::empty_body>(http::verb::get, pagePath(a), 11));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(clients[2]->socket, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_TRUE(response.keep_alive());

    std::function<void(Client&)> awaitClose = [&](Client& c) {
        // Bytes read are thrown away. The first error, normally end of stream, records when the
        // server closed the socket and cancels that client's trickle timer.
        c.socket.async_read_some(net::buffer(&c.byte, 1), [&](beast::error_code ec, std::size_t) {
            if (ec)
            {
                c.closedAt = std::chrono::steady_clock::now();
                c.timer.cancel();
            }
            else
                awaitClose(c);
        });
    };
    for (auto& c : clients)
        awaitClose(*c);
    ioc.run_for(std::chrono::seconds(10));
    for (auto& c : clients)
    {
        ASSERT_NE(c->closedAt, std::chrono::steady_clock::time_point {}) << c->what << " still open";
        // Each close must come no sooner than the timeout, counted from the start, and within
        // three seconds after it.
        EXPECT_GE(c->closedAt - start, kTimeout) << c->what;
        EXPECT_LT(c->closedAt - start, kTimeout + std::chrono::seconds(3)) << c->what;
    }
    // More than three bytes sent shows the trickle really ran before the server closed the socket.
    EXPECT_GT(clients[1]->sent, 3u);

    // A request that arrives in pieces within the time is answered.
    tcp::socket pieces(ioc);
    pieces.connect(endpoint);
    // The request goes in thirds, 30 ms apart, while the 300 ms timeout is still set. A 60-byte
    // request, for instance, goes as 21, 21 and 18 bytes, all within about 90 ms.
    for (std::size_t at = 0; at < request.size(); at += request.size() / 3 + 1)
    {
        net::write(pieces, net::buffer(request.data() + at, std::min(request.size() - at, request.size() / 3 + 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    http::response<http::string_body> answer;
    beast::flat_buffer piecesBuffer;
    http::read(pieces, piecesBuffer, answer);
    EXPECT_EQ(answer.result_int(), 200u);
}

namespace
{
// Holds `count` connections that never complete a request, as someone on the
// machine without the secret could: half say nothing, half trickle a request
// header. Whatever the server closes is opened again at once.
class ConnectionFlood
{
public:
    // Odd-numbered connections trickle and even ones stay silent. All async work runs on one
    // private thread until destruction.
    explicit ConnectionFlood(int count)
        : endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(BridgeServer::instance().port()))
    {
        for (int i = 0; i < count; ++i)
            connections.push_back(std::make_unique<Connection>(ioc, i % 2 == 1));
        for (auto& c : connections)
            open(*c);
        thread = std::thread([this] { ioc.run(); });
    }

    // The I/O thread is stopped and joined before the sockets, which are members, are destroyed,
    // so no handler runs on freed state.
    ~ConnectionFlood()
    {
        ioc.stop();
        thread.join();
    }

    // Connections that were open at least once, and how often the server closed one.
    int everOpen() const { return opened.load(); }
    int reopened() const { return closedByServer.load(); }

private:
    struct Connection
    {
        Connection(net::io_context& context, bool trickles) : socket(context), timer(context), slow(trickles) {}
        tcp::socket socket;
        net::steady_timer timer;
        bool slow;
        bool wasOpen = false;
        int generation = 0;
        std::size_t sent = 0;
        char byte = 0;
    };

    // Each reopen closes the old socket and bumps the generation. Handlers still queued from an
    // earlier socket then see a stale generation and do nothing. A failed connect is retried after
    // 10 ms.
    void open(Connection& c)
    {
        beast::error_code ignored;
        c.socket.close(ignored);
        c.timer.cancel();
        const int generation = ++c.generation;
        c.sent = 0;
        c.socket.async_connect(endpoint, [this, &c, generation](beast::error_code ec) {
            if (generation != c.generation)
                return;
            if (ec)
            {
                c.timer.expires_after(std::chrono::milliseconds(10));
                c.timer.async_wait([this, &c, generation](beast::error_code e) {
                    if (! e && generation == c.generation)
                        open(c);
                });
                return;
            }
            // Counted once per connection, so everOpen reaches the total only when each has
            // connected at least once.
            if (! std::exchange(c.wasOpen, true))
                ++opened;
            read(c, generation);
            if (c.slow)
                trickle(c, generation);
        });
    }

    // Any read error counts as a close by the server and reopens the connection at once.
    void read(Connection& c, int generation)
    {
        c.socket.async_read_some(net::buffer(&c.byte, 1), [this, &c, generation](beast::error_code ec, std::size_t) {
            if (generation != c.generation)
                return;
            if (! ec)
                return read(c, generation);
            ++closedByServer;
            open(c);
        });
    }

    // The header goes out at once. After that, one "a" every 100 ms lengthens the X-Slow value,
    // and the header line never ends.
    void trickle(Connection& c, int generation)
    {
        static const std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        c.timer.expires_after(std::chrono::milliseconds(c.sent == 0 ? 0 : 100));
        c.timer.async_wait([this, &c, generation](beast::error_code ec) {
            if (ec || generation != c.generation)
                return;
            const auto piece = c.sent == 0 ? net::buffer(header) : net::buffer("a", 1);
            beast::error_code ignored;
            c.socket.write_some(piece, ignored);
            ++c.sent;
            trickle(c, generation);
        });
    }

    net::io_context ioc;
    tcp::endpoint endpoint;
    std::vector<std::unique_ptr<Connection>> connections;
    std::atomic<int> opened { 0 };
    std::atomic<int> closedByServer { 0 };
    std::thread thread;
};

// Raises the soft descriptor limit for the test's own ends and the server's.
class DescriptorRoom
{
public:
    // The soft limit is raised toward the wanted value, capped at the hard limit. `enough` is true
    // only if the wanted value was reached and setrlimit succeeded. The destructor restores the
    // saved limits.
    explicit DescriptorRoom(rlim_t wanted)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        auto raised = saved;
        raised.rlim_cur = std::max(saved.rlim_cur, std::min(wanted, saved.rlim_max));
        enough = raised.rlim_cur >= wanted && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    bool enough = false;

private:
    rlimit saved {};
};
} // namespace

TEST_F(TransportTest, PageLoadsWhileAThousandStalledConnectionsAreHeld)
{
    constexpr int kFlood = 1000;
    auto& a = makeBridge();
    const auto base = pagePath(a);
    const auto before = openDescriptors();
    DescriptorRoom room(static_cast<rlim_t>(before + kFlood + 256 + 256));
    if (! room.enough)
        GTEST_SKIP() << "the descriptor limit (ulimit -n) leaves no room for " << kFlood << " connections";

    ConnectionFlood flood(kFlood);
    // First every flood connection has connected. Then more closes than connections shows the
    // server is turning stalled connections over, not just holding them.
    ASSERT_TRUE(pumpUntil([&] { return flood.everOpen() == kFlood; }, 20000));
    // The server is full and turns stalled connections over.
    ASSERT_TRUE(pumpUntil([&] { return flood.reopened() > kFlood; }, 20000));

    // The page's document, its script and its bridge all work meanwhile.
    const auto html = httpGet(base);
    EXPECT_EQ(html.status, 200);
    EXPECT_NE(html.body.find("window.__JUCE__"), std::string::npos);
    const auto script = httpGet(base + "assets/app.js?ui=" + WebUIBridge::uiResourceVersion().toStdString());
    EXPECT_EQ(script.status, 200);
    // The script must come through complete, byte for byte the provider's data.
    EXPECT_EQ(script.body, WebUIBridge::resourceForPath("/assets/app.js")->data);
    PageSocket page(BridgeServer::instance().bridgePath(a.getWindowId()));
    page.call("getState", {}, 1);
    juce::var result;
    ASSERT_TRUE(page.resultOf(1, result));
    EXPECT_TRUE(result.toString().startsWith("{"));

    // Our own ends plus a bounded number the server keeps.
    EXPECT_LE(openDescriptors() - before, kFlood + 256 + 16);
}

TEST_F(TransportTest, ShutdownClosesTheListenerAndEveryPage)
{
    auto& a = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(a.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(a.getWindowId()) == 1; }));
    // The port is read before shutdown, so the probe can show that nothing listens on it
    // afterward.
    const auto port = static_cast<unsigned short>(BridgeServer::instance().port());
    // Work still queued for the server thread when it stops.
    for (int i = 0; i < 20000; ++i)
        BridgeServer::instance().send(a.getWindowId(), "{\"event\":\"telemetryChanged\",\"payload\":{}}");
    BridgeServer::shutdown();

    EXPECT_TRUE(page.waitClosed(5000));
    net::io_context ioc;
    tcp::socket probe(ioc);
    beast::error_code ec;
    probe.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_TRUE(ec) << "still listening after shutdown";
}

// Events go to every page of their own window only. They are dropped, not queued, while the
// window's visibility callback returns false.
TEST_F(TransportTest, EventsReachEveryPageOfTheWindowAndOnlyWhileVisible)
{
    bool visible = true;
    auto& a = makeBridge({}, {}, [&] { return visible; });
    auto& b = makeBridge("routing");
    PageSocket first(BridgeServer::instance().bridgePath(a.getWindowId()));
    PageSocket second(BridgeServer::instance().bridgePath(a.getWindowId()));
    PageSocket elsewhere(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(a.getWindowId()) == 2; }));

    a.emitError("Stop DSP before undoing a change.");
    juce::var payload;
    ASSERT_TRUE(first.waitFor("nativeError", payload));
    EXPECT_EQ(payload.toString(), "Stop DSP before undoing a change.");
    ASSERT_TRUE(second.waitFor("nativeError", payload));
    pumpFor(100);
    EXPECT_EQ(elsewhere.count("nativeError"), 0);

    visible = false;
    a.emitMenuCommand("refresh");
    visible = true;
    a.emitMenuCommand("save");
    // "refresh" was emitted before "save". If it had been kept, it would have arrived first, so
    // finding "save" and then no further shortcut shows it was dropped.
    ASSERT_TRUE(first.waitFor("nativeShortcut", payload));
    EXPECT_EQ(payload.toString(), "save");
    EXPECT_EQ(first.count("nativeShortcut"), 0);
}

TEST_F(TransportTest, DecoderSurvivesMutatedMessages)
{
    const std::string seeds[] = {
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"setParameter\",\"params\":[\"outputs.0.mute\",true,\"c\"],\"resultId\":3}}",
        "{\"event\":\"__juce__invoke\",\"payload\":{\"name\":\"getState\",\"params\":[],\"resultId\":1}}",
        "{\"event\":\"x\",\"payload\":[1.5e3,-0,\"\\u00e9\\ud83d\\ude00\",null,{\"a\":{\"b\":[]}}]}",
    };
    // A fixed seed makes every run apply the same mutations.
    std::mt19937 random(20240611);
    // The alphabet mixes JSON tokens with bytes that are not valid UTF-8. Taking sizeof minus 1
    // leaves out the terminating NUL.
    const char alphabet[] = "{}[]\",:\\0123456789eE+-.truefalsn \x80\xff\xc3";
    int decoded = 0;
    for (int i = 0; i < 20000; ++i)
    {
        auto text = seeds[static_cast<size_t>(i) % 3];
        // Each mutant gets 1 to 8 edits. Each edit replaces, erases 1 to 4 characters, inserts, or
        // truncates at a random position.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < edits && ! text.empty(); ++k)
        {
            const auto at = random() % text.size();
            switch (random() % 4)
            {
                case 0: text[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
                case 1: text.erase(at, 1 + random() % 4); break;
                case 2: text.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
                default: text = text.substr(0, at); break;
            }
        }
        juce::String event;
        juce::var payload;
        if (decodeBridgeMessage(text, event, payload))
        {
            ++decoded;
            NativeCall call;
            readNativeCall(payload, call);
        }
    }
    // Some mutants must still decode, or readNativeCall would never be exercised.
    EXPECT_GT(decoded, 0);
}

// A help page asked for before any page connects is held. It is delivered once, on that page's
// first call, and a page that is already connected gets later requests at once.
TEST_F(TransportTest, ManualPageAskedForBeforeThePageConnectsReachesItsFirstCall)
{
    auto& help = makeBridge("help:overview");
    help.emitHelpPage("pass-filters");

    PageSocket page(BridgeServer::instance().bridgePath(help.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(help.getWindowId()) == 1; }));
    pumpFor(100);
    EXPECT_EQ(page.count("helpPageChanged"), 0);

    page.call("getState", {}, 1);
    juce::var payload;
    ASSERT_TRUE(page.waitFor("helpPageChanged", payload));
    EXPECT_EQ(payload.toString(), "pass-filters");
    ASSERT_TRUE(page.resultOf(1, payload));
    page.call("getState", {}, 2);
    ASSERT_TRUE(page.resultOf(2, payload));
    EXPECT_EQ(page.count("helpPageChanged"), 0) << "given once per page";

    // A connected page hears later requests at once.
    help.emitHelpPage("fir-filter");
    ASSERT_TRUE(page.waitFor("helpPageChanged", payload));
    EXPECT_EQ(payload.toString(), "fir-filter");
}
} // namespace
} // namespace speaker::test
