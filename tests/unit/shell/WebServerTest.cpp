/*
 * Tests WebServer end to end over real loopback sockets. RawClient speaks the WebSocket handshake
 * and frames by hand, and the profile's makeDispatcher gives each accepted connection a new
 * EchoDispatcher. Replies are read while Qt events are pumped, and each echo answer reports
 * whether it ran on the GUI thread. Global counters track live dispatchers and how many echo and
 * stop commands ran. TearDown waits until no dispatcher or consent dialog is left, so one test's
 * leftovers cannot skew the next. Origins are checked by an OriginConsent whose store is a
 * settings file in the scratch directory, and ConsentAnswer gives the user's answer to its
 * dialogs.
 */
#include "shell/channel/WebServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <gtest/gtest.h>

#include "shell/app/MainWindow.h"
#include "shell/channel/ConsentStore.h"
#include "shell/channel/Dispatcher.h"
#include "shell/channel/OriginConsent.h"
#include "shell/channel/SingleData.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/shell/ConsentAnswer.h"
#include "tests/unit/shell/QtTestApp.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Bounds every blocking read in readByte; converted to milliseconds it gives 10000 for poll.
constexpr auto kPatience = std::chrono::seconds(10);
const std::string kSwitching = "HTTP/1.1 101 Switching Protocols";
const std::string kForbidden = "HTTP/1.1 403 Forbidden";
// The greeting ends with a newline, as does each echo answer that echoed() builds.
const std::string kGreeting = "{\"name\":\"load_complete_edge\"}\n";

// Counts live dispatchers and the commands run, and records on which thread each command ran.
std::atomic<int> g_liveDispatchers{0};
// Atomic, so reads stay defined whichever thread runs a command; the "gui" field of each answer
// shows which thread did.
std::atomic<int> g_echoes{0};
std::atomic<int> g_stops{0};

class EchoDispatcher : public Dispatcher {
public:
    EchoDispatcher()
    {
        ++g_liveDispatchers;
        // The close test watches s_last's attached state; the destructor clears it so that test
        // never reads a destroyed dispatcher.
        s_last = this;
        // Copies "n" and adds whether it ran on s_guiThread; the keys come out in alphabetical
        // order, gui, n, name, as echoed() expects.
        bindMethod("echo", [this](Json::Value& v) {
            ++g_echoes;
            Json::Value answer;
            answer["name"] = "echo";
            answer["n"] = v["n"];
            answer["gui"] = std::this_thread::get_id() == s_guiThread;
            sendJson(answer);
        });
        // AfterClose::Runs lets stop run even after its connection has closed, while echo is
        // dropped in that case; the close test checks both counters.
        bindMethod("stop", [](Json::Value&) { ++g_stops; }, AfterClose::Runs);
    }
    ~EchoDispatcher() override
    {
        --g_liveDispatchers;
        s_last = nullptr;
    }

    static std::thread::id s_guiThread;
    // The newest dispatcher while it lives.
    static std::atomic<EchoDispatcher*> s_last;
};

std::thread::id EchoDispatcher::s_guiThread;
std::atomic<EchoDispatcher*> EchoDispatcher::s_last{nullptr};

bool pumpUntil(const std::function<bool()>& done)
{
    return QtTestApp::pumpUntil(done);
}

// A minimal WebSocket client over a plain socket, so that raw handshakes can be checked.
class RawClient {
public:
    // If socket fails, m_fd is -1, connect on it fails as well, and connected() reports false.
    explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void close()
    {
        // The guard lets close() be called explicitly and again by the destructor without closing
        // the descriptor twice.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Sends an upgrade request with the given headers; returns the answer's status line.
    std::string handshake(const std::vector<std::string>& headers)
    {
        // Each line ends with CRLF, and write adds one more CRLF to end the header block.
        std::string request = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        for (const std::string& header : headers) request += header + "\r\n";
        write(request + "\r\n");
        std::string answer;
        // Reads one byte at a time so nothing after the blank line is taken, which leaves the
        // greeting frame for readFrame.
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const int c = readByte();
            if (c < 0) break;
            answer.push_back(static_cast<char>(c));
        }
        // If no CRLF arrived, find returns npos and substr returns the whole partial answer.
        return answer.substr(0, answer.find("\r\n"));
    }

    // Sends one masked text frame (payload below 126 bytes).
    void sendText(const std::string& text)
    {
        // 0x81 is FIN plus the text opcode; 0x80 | size sets the mask bit (18 bytes give 0x92);
        // the four zero mask bytes leave the payload unchanged, so the text follows as is.
        std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | text.size()), 0, 0, 0, 0};
        write(frame + text);
    }

    struct Frame {
        int opcode = -1;  // -1: none arrived
        std::string payload;
    };

    // Reads one unmasked frame while Qt events keep running.
    Frame readFrame()
    {
        const int first = readByteWhilePumping();
        const int second = readByteWhilePumping();
        if (first < 0 || second < 0) return Frame();
        // The low seven bits hold the length; 126 means the next two bytes hold it big-endian,
        // high byte first.
        std::size_t length = static_cast<std::size_t>(second & 0x7f);
        if (length == 126) {
            const int high = readByteWhilePumping();
            length = static_cast<std::size_t>(high << 8 | readByteWhilePumping());
        }
        // The low four bits of the first byte are the opcode: 0x1 for text, 0x8 for close.
        Frame frame{first & 0x0f, std::string()};
        while (frame.payload.size() < length) frame.payload.push_back(static_cast<char>(readByteWhilePumping()));
        return frame;
    }

    // The payload of the next frame; empty on timeout or close.
    std::string readText() { return readFrame().payload; }

    // True when the server has sent something not yet read.
    bool hasData() { return readable(0); }

    bool connected() const { return m_connected; }

private:
    void write(const std::string& bytes)
    {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; ASSERT_EQ here returns
        // only from write.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    bool readable(int waitMs)
    {
        pollfd entry{m_fd, POLLIN, 0};
        // POLLIN is also reported at end of stream, where recv returns 0 and readByte gives -1.
        return ::poll(&entry, 1, waitMs) > 0;
    }

    int readByte()
    {
        if (!readable(static_cast<int>(std::chrono::milliseconds(kPatience).count()))) return -1;
        unsigned char c = 0;
        return ::recv(m_fd, &c, 1, 0) == 1 ? c : -1;
    }

    int readByteWhilePumping()
    {
        // Pumping lets the GUI thread run the server's queued work that produces the bytes; after
        // 10 s with nothing readable this returns -1.
        if (!pumpUntil([this] { return readable(0); })) return -1;
        return readByte();
    }

    int m_fd;
    bool m_connected = false;
};

ProgramProfile testProfile()
{
    ProgramProfile profile;
    profile.defaultPort = 9100;
    profile.trayToolTip = "test";
    profile.logLines[0] = "line 1";
    // Each accepted connection gets a new EchoDispatcher, which is what g_liveDispatchers counts.
    profile.makeDispatcher = [] { return std::make_shared<EchoDispatcher>(); };
    return profile;
}

class WebServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QtTestApp::ensure();
        // The QApplication was created on this thread, so echo answers compare their thread
        // against it.
        EchoDispatcher::s_guiThread = std::this_thread::get_id();
    }

    // Starts a server on a free port with the given allowlist and consent, and returns its port.
    int startServer(std::vector<std::string> allowedOrigins = {}, bool canAsk = false,
                    std::chrono::milliseconds timeout = OriginConsent::kDefaultTimeout)
    {
        // Resetting the server first means no server outlives the OriginConsent it was given.
        m_server.reset();
        m_consent = std::make_unique<OriginConsent>(ConsentStore(QString::fromStdString(m_settingsFile)), canAsk,
                                                    "test", timeout);
        m_server = std::make_unique<WebServer>(&m_window, testProfile(), std::move(allowedOrigins), *m_consent);
        // Port 0 lets the system choose a free port; listeningPort stays 0 until listening starts,
        // hence the pump.
        m_server->start(0);
        const bool listening = pumpUntil([this] { return m_server->listeningPort() != 0; });
        EXPECT_TRUE(listening);
        return m_server->listeningPort();
    }

    void TearDown() override
    {
        m_server.reset();
        m_consent.reset();
        // The pump gives deferred deletions time to run, so every dispatcher of a closed
        // connection and every dialog is gone before the next test.
        EXPECT_TRUE(pumpUntil([] { return g_liveDispatchers == 0 && ConsentAnswer::openDialogs() == 0; }));
    }

    static std::string echo(int n) { return "{\"name\":\"echo\",\"n\":" + std::to_string(n) + "}"; }
    static std::string echoed(int n) { return "{\"gui\":true,\"n\":" + std::to_string(n) + ",\"name\":\"echo\"}\n"; }

    testsupport::ScratchDir m_scratch;
    const std::string m_settingsFile = m_scratch.file("Lumora/test.conf");
    MainWindow m_window{testProfile(), {}};
    std::unique_ptr<OriginConsent> m_consent;
    std::unique_ptr<WebServer> m_server;
};

TEST_F(WebServerTest, GreetsThenRunsCommandsInOrderOnTheGuiThread)
{
    const int port = startServer();
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string status = client.handshake({"Host: 127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(client.readText(), "{\"name\":\"load_complete_edge\"}\n");

    // The malformed and the unknown command give no answer, so the next two frames are the echoes,
    // in the order sent.
    client.sendText("not json");
    client.sendText("{\"name\":\"unknown\"}");
    client.sendText("{\"name\":\"echo\",\"n\":1}");
    client.sendText("{\"name\":\"echo\",\"n\":2}");
    EXPECT_EQ(client.readText(), "{\"gui\":true,\"n\":1,\"name\":\"echo\"}\n");
    EXPECT_EQ(client.readText(), "{\"gui\":true,\"n\":2,\"name\":\"echo\"}\n");
}

// Without a display: no Origin, a listed origin and a remembered one pass; every other origin,
// "null" too, is refused at once.
TEST_F(WebServerTest, HandshakeChecksHostAndOrigin)
{
    // Remembered before the server starts, so the origin passes through the store alone, without
    // the allowlist.
    ASSERT_TRUE(ConsentStore(QString::fromStdString(m_settingsFile)).allow("https://stored.example"));
    const int port = startServer({"https://app.example"});
    const std::string goodHost = "Host: localhost:" + std::to_string(port);
    // The Host must name the server's own port on a local host: a foreign host is refused even
    // with a listed or remembered origin, and so is port + 1.
    struct Case {
        std::vector<std::string> headers;
        std::string status;
    } cases[] = {
        {{goodHost}, kSwitching},
        {{goodHost, "Origin: https://app.example"}, kSwitching},
        {{goodHost, "Origin: https://stored.example"}, kSwitching},
        {{goodHost, "Origin: https://evil.example"}, kForbidden},
        {{goodHost, "Origin: null"}, kForbidden},
        {{"Host: evil.example:" + std::to_string(port)}, kForbidden},
        {{"Host: evil.example:" + std::to_string(port), "Origin: https://stored.example"}, kForbidden},
        {{"Host: evil.example:" + std::to_string(port), "Origin: https://app.example"}, kForbidden},
        {{"Host: 127.0.0.1:" + std::to_string(port + 1)}, kForbidden},
    };
    // A new connection per case, since every handshake here is sent on its own socket.
    for (const Case& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.handshake(c.headers), c.status) << c.headers.back();
    }
    // canAsk is false in this test, so a refusal never opens a dialog.
    EXPECT_EQ(ConsentAnswer::openDialogs(), 0);
}

// While the user is asked, the origin's connections wait without a dispatcher (their frames are
// dropped) and other connections are served; "Allow" serves every waiting connection.
TEST_F(WebServerTest, ConnectionsWaitForTheUsersAnswerWhileOthersAreServed)
{
    const int port = startServer({}, true);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    RawClient first(port);
    RawClient second(port);
    RawClient local(port);
    ASSERT_EQ(first.handshake({host, "Origin: https://app.example"}), kSwitching);
    // The origin differs only in case, and it shares the first connection's question: one dialog
    // opens for both.
    ASSERT_EQ(second.handshake({host, "Origin: https://APP.example"}), kSwitching);
    // Sent while the origin waits and dropped, so after "Allow" the first frame on this connection
    // is the greeting and the echo that answers is 2, never 1.
    first.sendText(echo(1));
    ASSERT_EQ(local.handshake({host}), kSwitching);
    EXPECT_EQ(local.readText(), kGreeting);
    local.sendText(echo(7));
    EXPECT_EQ(local.readText(), echoed(7));
    ASSERT_TRUE(pumpUntil([] { return ConsentAnswer::dialogFor("https://app.example") != nullptr; }));
    EXPECT_EQ(ConsentAnswer::openDialogs(), 1);
    // Only local's dispatcher exists; the two waiting connections have none yet.
    EXPECT_EQ(g_liveDispatchers, 1);
    EXPECT_FALSE(first.hasData());
    EXPECT_FALSE(second.hasData());

    ConsentAnswer::whenAsked("https://app.example", true);
    EXPECT_EQ(first.readText(), kGreeting);
    EXPECT_EQ(second.readText(), kGreeting);
    first.sendText(echo(2));
    EXPECT_EQ(first.readText(), echoed(2));
    RawClient later(port);
    ASSERT_EQ(later.handshake({host, "Origin: https://app.example"}), kSwitching);
    EXPECT_EQ(later.readText(), kGreeting);
    EXPECT_EQ(ConsentAnswer::openDialogs(), 0);
}

// "Deny" and no answer in time both close the waiting connections with 1008 (policy violation);
// the origin's later handshakes are refused without asking again.
TEST_F(WebServerTest, DeniedOriginsConnectionsAreClosedAndLaterOnesRefused)
{
    // A close payload begins with its status code big-endian: 0x03 * 256 + 0xf0 = 1008.
    const std::string kPolicyViolation = "\x03\xf0";
    for (const bool timesOut : {false, true}) {
        SCOPED_TRACE(timesOut ? "time-out" : "deny");
        // In the deny case the 60 s timeout cannot fire before whenAsked answers; in the other
        // case 50 ms runs out with no answer.
        const int port = startServer({}, true, timesOut ? 50ms : 60s);
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
        RawClient first(port);
        RawClient second(port);
        ASSERT_EQ(first.handshake({host, "Origin: null"}), kSwitching);
        ASSERT_EQ(second.handshake({host, "Origin: null"}), kSwitching);
        if (!timesOut) ConsentAnswer::whenAsked("null", false);
        for (RawClient* client : {&first, &second}) {
            const RawClient::Frame frame = client->readFrame();
            EXPECT_EQ(frame.opcode, 0x8);
            EXPECT_EQ(frame.payload.substr(0, 2), kPolicyViolation);
        }
        RawClient later(port);
        // Refused at the handshake, and the pump below confirms that no new dialog is left open.
        EXPECT_EQ(later.handshake({host, "Origin: null"}), kForbidden);
        EXPECT_EQ(g_liveDispatchers, 0);
        EXPECT_TRUE(pumpUntil([] { return ConsentAnswer::openDialogs() == 0; }));
    }
}

// A page's commands that arrive after its connection closed are dropped, except those bound to
// run after the close (the stop a page sends as it goes away).
TEST_F(WebServerTest, CommandsOfAClosedConnectionRunOnlyWhenBoundToRunAfterTheClose)
{
    const int port = startServer();
    // Reset here because echoes from earlier tests are still in the counters.
    g_echoes = 0;
    g_stops = 0;
    {
        RawClient client(port);
        client.handshake({"Host: 127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(client.readText(), "{\"name\":\"load_complete_edge\"}\n");
        client.sendText("{\"name\":\"echo\",\"n\":1}");
        client.sendText("{\"name\":\"stop\"}");
    }
    // Without running Qt events the queued commands wait while the connection closes.
    const auto deadline = Clock::now() + kPatience;
    // Waits without pumping until the dispatcher is detached, checking every 5 ms for at most
    // kPatience, so the echo and the stop are both still queued when the close is seen.
    for (EchoDispatcher* nat = EchoDispatcher::s_last; nat != nullptr && nat->attached() && Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(pumpUntil([] { return g_liveDispatchers == 0; })) << "the closed connection's dispatcher stays";
    EXPECT_EQ(g_echoes, 0);
    EXPECT_EQ(g_stops, 1);
}

TEST_F(WebServerTest, ListenFailurePutsWindowIntoErrorState)
{
    // The first server holds this port, so the second one's start fails.
    const int port = startServer();
    WebServer second(&m_window, testProfile(), {}, *m_consent);
    second.start(port);
    // The failure shows the window, which is how the error state is observed.
    EXPECT_TRUE(pumpUntil([this] { return m_window.isVisible(); }));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    // Turning off quit-on-last-window-closed before hiding keeps the shared QApplication running
    // for later tests.
    QApplication::setQuitOnLastWindowClosed(false);
    m_window.hide();
}

}  // namespace
