/*
 * Exercises WebClient against real sockets. The peers are the project's test server process on a
 * loopback port, a listening socket that never answers, and an in-process peer that demands Basic
 * authentication. Helpers set up libcurl globally, record the client's entError and entSend
 * signals, and build the block upload form the uploader sends. Header-line and proxy-URL parsing
 * are tested as pure functions. The rest cover body delivery, connection reuse, payload versus
 * form overhead in progress reports, stop and speed-floor aborts, failures reported as libcurl
 * codes, authentication resends and unusable proxies.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "core/http/HttpHeader.h"
#include "core/http/WebClient.h"
#include "core/http/WebForm.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/TestServerProcess.h"
#include "tests/support/programs/TcpSocket.h"

namespace {

using namespace std::chrono_literals;

// libcurl's global state, set up once for the whole test program as the programs do at start.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// Registering through a namespace-scope initializer hands the environment to gtest, which runs
// SetUp before the first test and TearDown after the last.
[[maybe_unused]] ::testing::Environment* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Reported error codes are unsigned short, so the libcurl codes are narrowed once here for
// comparing vectors.
constexpr unsigned short kAbortedByCallback = CURLE_ABORTED_BY_CALLBACK;
constexpr unsigned short kCouldntConnect = CURLE_COULDNT_CONNECT;
constexpr unsigned short kOperationTimedOut = CURLE_OPERATION_TIMEDOUT;
constexpr unsigned short kUnsupportedProtocol = CURLE_UNSUPPORTED_PROTOCOL;

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    // A parse failure fails the test but still returns whatever value was built, so the callers'
    // lookups run on it.
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << text;
    return value;
}

// The project's test server on a free loopback port, storing uploads in its own directory.
class TestServer {
public:
    std::string url(const std::string& target) const { return m_server.url(target); }
    std::uint16_t port() const { return m_server.port(); }
    std::string storedFile(const std::string& id) const { return m_server.storedFile(id); }
    // Puts a file of `size` pattern bytes where GET /files/<name> serves it; its bytes.
    std::string serve(const std::string& name, std::size_t size)
    {
        // The returned pattern is what a later GET of /files/<name> is compared against.
        m_server.root().writePattern(name, size);
        return testsupport::patternBytes(0, size);
    }

    // The server's answer to a plain request; fails the test when it is not a 200.
    std::string call(const std::string& method, const std::string& target, const std::string& body = "")
    {
        WebClient client;
        client.setMethod(method);
        client.setPostData(body.data(), static_cast<long>(body.size()), 0);
        EXPECT_TRUE(client.request(url(target))) << method << " " << target << ": " << client.getStatus();
        return client.getBody();
    }

    // Requests of the server's log with the given method and target.
    std::vector<Json::Value> requestsTo(const std::string& method, const std::string& target)
    {
        std::vector<Json::Value> found;
        // Reads the server's GET /requests log through a fresh client and keeps entries matching
        // both method and target.
        for (const Json::Value& entry : parseJson(call("GET", "/requests"))) {
            if (entry["method"].asString() == method && entry["target"].asString() == target)
                found.push_back(entry);
        }
        return found;
    }

private:
    testsupport::TestServerProcess m_server;
};

// Everything a client reported during one request.
struct Reports {
    std::vector<unsigned short> errors;
    // (sent so far, chunk, payload of the chunk)
    std::vector<std::array<std::uint64_t, 3>> sends;

    explicit Reports(WebClient& client)
    {
        // Each error code and each send report is appended in the order the client emits them.
        client.entError.connect([this](unsigned short code) { errors.push_back(code); });
        client.entSend.connect([this](std::uint64_t total, std::uint64_t chunk, std::uint64_t payload) {
            sends.push_back({total, chunk, payload});
        });
    }

    std::uint64_t payloadSum() const
    {
        // The third field of each report is the payload share of that chunk. Their sum is compared
        // with the payload length given to the client.
        std::uint64_t sum = 0;
        for (const auto& send : sends)
            sum += send[2];
        return sum;
    }
};

// Sent as the block's id header and then used to find the stored file on the server.
const std::string kId = "0123456789abcdef0123456789abcdef";

// One whole file sent as a single block, as the uploader's block post builds it: the file part
// copied into the form, or borrowed and sent from the form's pieces.
struct BlockPost {
    WebForm form;
    HttpHeader head;
    bool borrowed;

    explicit BlockPost(const std::string& bytes, bool borrow = false) : borrowed(borrow)
    {
        const std::string size = std::to_string(bytes.size());
        form.addField("pathSvr", "/srv/a.bin");
        form.addField("pathRel", "");
        form.addField("pathLoc", "%2Ftmp%2Fa.bin");
        if (borrowed)
            form.addFileRef("a.bin", bytes.data(), bytes.size(), "file", WebForm::PartType::ByExtension);
        else
            form.addFile("a.bin", bytes.data(), static_cast<long>(bytes.size()), "file");
        form.addEnd();
        // These travel as HTTP headers, not form fields. Every size is the whole file, since the
        // one block covers it from offset 0.
        const std::map<std::string, std::string> fields = {
            {"id", kId},           {"blockOffset", "0"},  {"blockIndex", "1"}, {"blockCount", "1"},
            {"blockSize", size},   {"blockSizeCry", size}, {"blockEncrypt", "false"},
            {"lenLoc", size},      {"lenSvr", "0"},       {"complete", "true"}, {"Connection", "Close"}};
        for (const auto& [name, value] : fields)
            head.addParam(name, value);
    }

    // Hands the form to the client with the file bytes as payload.
    void prepare(WebClient& client, std::size_t payload)
    {
        client.setHead(&head);
        if (borrowed)
            client.setPostBody(form.pieces(), static_cast<long>(payload));
        else
            client.setPostData(form.getData(), form.getLength(), static_cast<long>(payload));
    }
};

std::string pattern(std::size_t size)
{
    return testsupport::patternBytes(0, size);
}

TEST(WebClientTest, HeadLinesKeepFirstValueCutAtColon)
{
    struct Case {
        std::vector<std::string> lines;
        std::map<std::string, std::string> heads;
    };
    // Only the first value per name is kept, and names are case-sensitive, so content-length and
    // Content-Length stay apart. The value ends at the next colon, so a URL keeps only http.
    // Blanks and tabs around the value are trimmed. The status line and the blank line add
    // nothing.
    const std::vector<Case> cases = {
        {{"HTTP/1.0 200 OK\r\n", "Content-Type: application/json\r\n", "\r\n"}, {{"Content-Type", "application/json"}}},
        {{"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n"}, {{"Set-Cookie", "a=1"}}},
        {{"Location: http://host:8080/x\r\n"}, {{"Location", "http"}}},
        {{"X-Blank: \t padded \t\r\n", "X-Empty:\r\n", "x-lower: v\n"},
         {{"X-Blank", "padded"}, {"X-Empty", ""}, {"x-lower", "v"}}},
        {{"content-length: 5\r\n", "Content-Length: 6\r\n"}, {{"content-length", "5"}, {"Content-Length", "6"}}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> heads;
        for (const std::string& line : c.lines)
            WebClient::addHeadLine(heads, line);
        EXPECT_EQ(heads, c.heads) << c.lines.front();
    }
}

TEST(WebClientTest, ProxyOptionsFollowUrl)
{
    struct Case {
        std::string url;
        std::optional<std::pair<std::string, long>> hostPort;
        curl_proxytype type;
    };
    // Recognised schemes are socket5, socket4a, socket4, https and http, in any case. The port
    // defaults to 80 and must be plain digits from 1 to 65535, and the host must not be empty.
    // socks5, ftp and text without a scheme give nullopt.
    const std::vector<Case> cases = {
        {"socket5://proxy.local", {{"proxy.local", 80}}, CURLPROXY_SOCKS5},
        {"SOCKET4A://10.0.0.1:1080", {{"10.0.0.1", 1080}}, CURLPROXY_SOCKS4A},
        {"socket4://h:1/", {{"h", 1}}, CURLPROXY_SOCKS4},
        {"HTTPS://secure:8443", {{"secure", 8443}}, CURLPROXY_HTTPS},
        {"http://plain:3128", {{"plain", 3128}}, CURLPROXY_HTTP},
        {"HTTP://plain:65535/", {{"plain", 65535}}, CURLPROXY_HTTP},
        {"ftp://other", std::nullopt, CURLPROXY_HTTP},
        {"socks5://other:1080", std::nullopt, CURLPROXY_HTTP},
        {"proxy.local:3128", std::nullopt, CURLPROXY_HTTP},
        {"http://h:port", std::nullopt, CURLPROXY_HTTP},
        {"http://h:3128x", std::nullopt, CURLPROXY_HTTP},
        {"http://h:0", std::nullopt, CURLPROXY_HTTP},
        {"http://h:65536", std::nullopt, CURLPROXY_HTTP},
        {"http://h:-1", std::nullopt, CURLPROXY_HTTP},
        {"http://:3128", std::nullopt, CURLPROXY_HTTP},
    };
    for (const Case& c : cases) {
        const auto options = HttpRequest::proxyOptions(c.url);
        ASSERT_EQ(options.has_value(), c.hostPort.has_value()) << c.url;
        if (!options)
            continue;
        EXPECT_EQ(options->host, c.hostPort->first) << c.url;
        EXPECT_EQ(options->port, c.hostPort->second) << c.url;
        EXPECT_EQ(options->type, c.type) << c.url;
    }
}

TEST(WebClientTest, PostSendsBodyAndHeadersOnce)
{
    TestServer server;
    // 3 MiB plus 17 bytes, so the body does not end on a round size.
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    HttpHeader head;
    head.addParam("blockIndex", 7);
    WebClient client;
    Reports reports(client);
    client.setHead(&head);
    client.setPostData(body.data(), static_cast<long>(body.size()), static_cast<long>(body.size()));

    ASSERT_TRUE(client.request(server.url("/sink")));
    EXPECT_EQ(client.getStatus(), 200);
    EXPECT_EQ(parseJson(client.getBody())["len"].asUInt64(), body.size());
    EXPECT_TRUE(reports.errors.empty());
    EXPECT_FALSE(client.getHeads().empty());

    const auto posts = server.requestsTo("POST", "/sink");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["bodyLength"].asUInt64(), body.size());
    const Json::Value& headers = posts[0]["headers"];
    EXPECT_EQ(headers["blockIndex"].asString(), "7");
    // The server saw the shared boundary in Content-Type and no Expect header, so no 100-continue
    // handshake came before the body.
    EXPECT_EQ(headers["Content-Type"].asString(), "multipart/form-data; boundary=" + HttpHeader::m_boundary());
    EXPECT_FALSE(headers.isMember("Expect"));
}

TEST(WebClientTest, BlockArrivesByteForByte)
{
    TestServer server;
    // 2.5 MiB plus 3 bytes, sent once with a copied file part and once with a borrowed one.
    const std::string bytes = pattern(2 * 1024 * 1024 + 512 * 1024 + 3);
    for (const bool borrowed : {false, true}) {
        SCOPED_TRACE(borrowed ? "file part borrowed" : "file part copied");
        // Each pass starts from a reset server, so the stored file compared below comes from this
        // pass.
        server.call("POST", "/reset");
        BlockPost post(bytes, borrowed);
        WebClient client;
        Reports reports(client);
        post.prepare(client, bytes.size());

        ASSERT_TRUE(client.request(server.url("/upload"))) << client.getStatus() << " " << client.getBody();
        EXPECT_EQ(parseJson(client.getBody())["offset"].asInt64(), 0);
        EXPECT_EQ(testsupport::readFile(server.storedFile(kId)), bytes);
        ASSERT_FALSE(reports.sends.empty());
        // The last report's running total is the whole form length, while the payload sums to the
        // file bytes only.
        EXPECT_EQ(reports.sends.back()[0], static_cast<std::uint64_t>(post.form.getLength()));
        EXPECT_EQ(reports.payloadSum(), bytes.size());
    }
}

// One client sends all its requests through one libcurl handle: HTTP/1.0 and a connection per
// request by default; with keep-alive HTTP/1.1 and one connection for all of them.
TEST(WebClientTest, ConnectionIsKeptOnlyWhenAskedFor)
{
    TestServer server;
    const std::string body = pattern(300 * 1024);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept alive" : "default");
        server.call("POST", "/reset");
        WebClient client;
        client.setKeepAlive(keep);
        client.setPostData(body.data(), static_cast<long>(body.size()), static_cast<long>(body.size()));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(client.request(server.url("/sink"))) << i;
            EXPECT_EQ(parseJson(client.getBody())["len"].asUInt64(), body.size());
        }
        const auto posts = server.requestsTo("POST", "/sink");
        ASSERT_EQ(posts.size(), 3u);
        std::set<std::uint64_t> connections;
        for (const Json::Value& post : posts) {
            EXPECT_EQ(post["version"], keep ? "HTTP/1.1" : "HTTP/1.0");
            EXPECT_EQ(post["bodyLength"].asUInt64(), body.size());
            connections.insert(post["connection"].asUInt64());
        }
        // The server's log tags each request with a connection number. One distinct number means
        // reuse; three mean a new connection for each request.
        EXPECT_EQ(connections.size(), keep ? 1u : 3u);
    }
}

TEST(WebClientTest, ErrorStatusKeepsBodyWithoutError)
{
    TestServer server;
    // Makes the server answer the first block upload with status 500 and a JSON message.
    server.call("POST", "/control", R"({"fail":"status500","atBlock":1})");
    const std::string bytes = pattern(1000);
    BlockPost post(bytes);
    WebClient client;
    Reports reports(client);
    post.prepare(client, bytes.size());

    // request returns false for the 500, yet the status and body are kept. No libcurl error is
    // reported, since the transfer itself finished.
    EXPECT_FALSE(client.request(server.url("/upload")));
    EXPECT_EQ(client.getStatus(), 500);
    EXPECT_EQ(parseJson(client.getBody())["msg"].asString(), "boom");
    EXPECT_TRUE(reports.errors.empty());
}

// The overhead of the form is reported as sent first: a chunk carries payload only once the
// bytes sent so far exceed the overhead, and the payload adds up to the payload length.
TEST(WebClientTest, PayloadCountsAfterOverhead)
{
    struct Case {
        std::size_t bodyLen;
        std::size_t payloadLen;
    };
    // The first bodyLen minus payloadLen bytes are overhead. For 1000 and 900, the first 100 bytes
    // sent carry no payload, and a chunk that crosses byte 100 carries only the part past it. The
    // last case has no overhead.
    const std::vector<Case> cases = {{1000, 900}, {3 * 1024 * 1024, 2 * 1024 * 1024}, {1024 * 1024, 1024 * 1024}};
    TestServer server;
    for (const Case& c : cases) {
        const std::string body = pattern(c.bodyLen);
        const std::uint64_t overhead = c.bodyLen - c.payloadLen;
        WebClient client;
        Reports reports(client);
        client.setPostData(body.data(), static_cast<long>(c.bodyLen), static_cast<long>(c.payloadLen));

        ASSERT_TRUE(client.request(server.url("/sink"))) << c.bodyLen;
        std::uint64_t sent = 0;
        for (const auto& [total, chunk, payload] : reports.sends) {
            sent += chunk;
            EXPECT_EQ(total, sent);
            // Each report's total must match the sum of chunks kept here, and its payload the part
            // of the chunk beyond the overhead.
            EXPECT_EQ(payload, std::min<std::uint64_t>(chunk, sent > overhead ? sent - overhead : 0)) << sent;
        }
        EXPECT_EQ(sent, c.bodyLen);
        EXPECT_EQ(reports.payloadSum(), c.payloadLen);
    }
}

TEST(WebClientTest, StopFlagSetBeforeRequestMakesNoConnection)
{
    TestServer server;
    const std::string body = pattern(100);
    WebClient client;
    Reports reports(client);
    // A flag already true makes request fail before any connection and without an error report.
    client.setStoped(std::make_shared<std::atomic_bool>(true));
    client.setPostData(body.data(), static_cast<long>(body.size()), 0);

    EXPECT_FALSE(client.request(server.url("/sink")));
    EXPECT_TRUE(reports.errors.empty());
    EXPECT_TRUE(server.requestsTo("POST", "/sink").empty());
}

// A peer that accepts the connection (the kernel does) but never answers.
TEST(WebClientTest, StalledTransferEndsByStopFlagOrLowSpeed)
{
    struct Case {
        bool stop;
        unsigned short error;
        // libcurl averages the speed over its last seconds, so the low-speed abort comes after
        // about twice the 5 s window; the stop flag is seen at the next progress call.
        std::chrono::seconds limit;
    };
    // In the stop case the flag is set after 300 ms and a callback abort is expected within 3 s.
    // In the other case the flag stays clear and the low-speed timeout is expected before 20 s.
    for (const Case& c : {Case{true, kAbortedByCallback, 3s}, Case{false, kOperationTimedOut, 20s}}) {
        const auto silent = testsupport::TcpSocket::listenOnLoopback();
        const std::string body = pattern(1000);
        auto stopFlag = std::make_shared<std::atomic_bool>(false);
        WebClient client;
        Reports reports(client);
        client.setStoped(stopFlag);
        client.setPostData(body.data(), static_cast<long>(body.size()), 0);

        // The thread holds its own copy of the shared flag and is joined after request returns in
        // both cases.
        std::thread stopper([stopFlag, stop = c.stop] {
            std::this_thread::sleep_for(300ms);
            if (stop)
                *stopFlag = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.request("http://127.0.0.1:" + std::to_string(silent.localPort()) + "/upload"));
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        stopper.join();

        EXPECT_EQ(reports.errors, std::vector<unsigned short>{c.error});
        EXPECT_LT(elapsed.count(), c.limit.count());
    }
}

TEST(WebClientTest, UnreachableOrForbiddenTargetReportsCurlCode)
{
    struct Case {
        std::string url;
        unsigned short error;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/upload", kCouldntConnect},
        {"file:///etc/hostname", kUnsupportedProtocol},
    };
    for (const Case& c : cases) {
        WebClient client;
        Reports reports(client);
        EXPECT_FALSE(client.request(c.url)) << c.url;
        EXPECT_EQ(reports.errors, std::vector<unsigned short>{c.error}) << c.url;
        EXPECT_TRUE(client.getBody().empty()) << c.url;
    }
}

// A socket descriptor that closes itself.
class Socket {
public:
    // Copying is deleted so each descriptor is closed once, and a negative descriptor from a
    // failed socket or accept call is not closed.
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// One HTTP request as a peer reads it.
struct PeerRequest {
    std::string head;
    std::string body;
};

// A loopback HTTP peer on its own thread that demands Basic authentication: a request without
// an Authorization header gets 401, one with it 200. It serves at most two requests; every
// wait times out after a few seconds, so the thread always ends.
class AuthPeer {
public:
    // Binding loopback with a zeroed port lets the kernel pick a free one, read back through
    // getsockname. The 5 s receive timeout also bounds accept on Linux, so serve ends if no client
    // comes. Any failure throws before the thread exists.
    AuthPeer() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const timeval timeout{5, 0};
        if (::setsockopt(m_listener.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            ::bind(m_listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener.fd(), 4) != 0 ||
            ::getsockname(m_listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("auth peer cannot listen");
        m_port = ntohs(address.sin_port);
        // The thread starts last, after m_port is set, so port() is ready for the caller.
        m_thread = std::thread([this] { serve(); });
    }
    ~AuthPeer()
    {
        // Covers tests that never call requests; after requests has joined, joinable is false and
        // nothing is joined twice.
        if (m_thread.joinable())
            m_thread.join();
    }

    std::uint16_t port() const { return m_port; }
    // Waits for the peer's end and returns the requests it read.
    std::vector<PeerRequest> requests()
    {
        // After the join only this thread touches m_requests, so it is read without a lock.
        m_thread.join();
        return m_requests;
    }

private:
    void serve()
    {
        // A client without credentials gets 401 and then retries with them, so two requests cover
        // the exchange. serve returns after the first authorized one.
        for (int served = 0; served < 2; ++served) {
            const Socket connection(::accept(m_listener.fd(), nullptr, nullptr));
            if (connection.fd() < 0)
                return;
            const timeval timeout{5, 0};
            ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            const PeerRequest request = readRequest(connection.fd());
            m_requests.push_back(request);
            // Matches the exact header spelling after a CRLF, which the request line cannot
            // produce.
            const bool authorized = request.head.find("\r\nAuthorization: Basic ") != std::string::npos;
            const std::string answer = authorized
                ? "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"
                : "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"t\"\r\nContent-Length: 0\r\n\r\n";
            ::send(connection.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
            if (authorized)
                return;
        }
    }

    static PeerRequest readRequest(int fd)
    {
        std::string bytes;
        std::size_t headEnd = std::string::npos;
        std::size_t bodyLen = 0;
        char buffer[65536];
        for (;;) {
            // The head is looked for only until it is found. Its Content-Length then fixes how
            // many body bytes to wait for, or 0 when absent.
            if (headEnd == std::string::npos && (headEnd = bytes.find("\r\n\r\n")) != std::string::npos) {
                bodyLen = contentLength(bytes.substr(0, headEnd));
            }
            if (headEnd != std::string::npos && bytes.size() >= headEnd + 4 + bodyLen)
                return {bytes.substr(0, headEnd), bytes.substr(headEnd + 4)};
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // On timeout, error or close, the bytes read so far come back as the head, with an
            // empty body.
            if (n <= 0)
                return {bytes, ""};
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    static std::size_t contentLength(const std::string& head)
    {
        // Case-insensitive, and anchored after a CRLF so it only matches at the start of a header
        // line.
        static const std::regex header("\r\ncontent-length: *(\\d+)", std::regex::icase);
        std::smatch match;
        return std::regex_search(head, match, header) ? std::stoul(match[1]) : 0;
    }

    Socket m_listener;
    std::uint16_t m_port = 0;
    std::vector<PeerRequest> m_requests;
    std::thread m_thread;
};

// An answer of 401 makes libcurl send the request again with credentials; the body is rewound
// and arrives whole.
TEST(WebClientTest, AuthenticationResendsWholeBody)
{
    AuthPeer peer;
    const std::string body = pattern(1024 * 1024);
    WebClient client;
    Reports reports(client);
    client.setAuth("basic-or-any", "user", "secret");
    client.setPostData(body.data(), static_cast<long>(body.size()), static_cast<long>(body.size()));

    EXPECT_TRUE(client.request("http://127.0.0.1:" + std::to_string(peer.port()) + "/upload"));
    EXPECT_TRUE(reports.errors.empty());
    EXPECT_EQ(client.getBody(), "ok");
    const std::vector<PeerRequest> requests = peer.requests();
    ASSERT_FALSE(requests.empty());
    // The last request carries the Basic credentials and the whole 1 MiB body, so the body was
    // sent again in full after the 401.
    EXPECT_NE(requests.back().head.find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos);
    EXPECT_EQ(requests.back().body, body);
}

// An answer trickled below the floor fails as timed out within the window (libcurl's own rule,
// 1 byte/s over 5 s, would let it run); without the trickle the same request succeeds.
TEST(WebClientTest, SpeedFloorEndsATrickledAnswer)
{
    TestServer server;
    constexpr std::size_t kSize = 5000;
    const std::string bytes = server.serve("slow.bin", kSize);
    // Makes the server trickle GET answers at rate 200. With a floor of 1024 over a 1 s window,
    // the transfer is cut before all 5000 bytes arrive.
    server.call("POST", "/control", R"({"failGet":"trickle","rate":200})");
    WebClient trickled;
    Reports reports(trickled);
    trickled.setMethod("GET");
    trickled.setSpeedFloor(1024, 1);
    EXPECT_FALSE(trickled.request(server.url("/files/slow.bin")));
    EXPECT_EQ(reports.errors, std::vector<unsigned short>{kOperationTimedOut});
    EXPECT_LT(trickled.getBody().size(), kSize);

    WebClient plain;
    plain.setMethod("GET");
    plain.setSpeedFloor(1024, 1);
    // The same file fetched by a second client with the same floor arrives whole, so the first
    // failure came from the trickle and the floor.
    ASSERT_TRUE(plain.request(server.url("/files/slow.bin")));
    EXPECT_EQ(plain.getBody(), bytes);
}

// A proxy URL that cannot be used fails the request with libcurl's unusable-proxy code before
// anything is sent.
TEST(WebClientTest, UnusableProxyFailsWithoutSending)
{
    TestServer server;
    const std::string port = std::to_string(server.port());
    const std::string body = pattern(1000);
    // A port above 65535, the socks5 spelling and text without a scheme are all refused by
    // proxyOptions. Each request then fails with CURLE_COULDNT_RESOLVE_PROXY.
    const std::vector<std::string> proxies = {"http://127.0.0.1:99999", "socks5://127.0.0.1:" + port, "127.0.0.1:" + port};
    for (const std::string& proxy : proxies) {
        WebClient client;
        Reports reports(client);
        client.setProxy(proxy, "");
        client.setPostData(body.data(), static_cast<long>(body.size()), 0);
        EXPECT_FALSE(client.request(server.url("/sink"))) << proxy;
        EXPECT_EQ(reports.errors, std::vector<unsigned short>{CURLE_COULDNT_RESOLVE_PROXY}) << proxy;
    }
    // No POST reached the server, not even through its own port given as the proxy.
    EXPECT_TRUE(server.requestsTo("POST", "/sink").empty());
}

}  // namespace
