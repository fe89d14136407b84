#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "core/http/CurlOptions.h"
#include "core/http/HttpHeader.h"
#include "core/http/WebClient.h"
#include "core/http/WebDowner.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/TestServerProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kFileSize = 5000;
const std::string kFile = "a,1!.bin";
const std::string kFileEncoded = "a%2C1%21.bin";

// The project's test server on a free loopback port, serving the files of its own directory.
class FileTestServer {
public:
    FileTestServer() { m_server.root().writePattern(kFile, kFileSize); }

    std::string url(const std::string& target) const { return m_server.url(target); }
    std::uint16_t port() const { return m_server.port(); }
    const testsupport::ScratchDir& root() const { return m_server.root(); }

    // Posts a body to the server and returns its answer.
    std::string call(const std::string& method, const std::string& target, const std::string& body = "")
    {
        WebClient client;
        client.setMethod(method);
        client.setPostData(body.data(), static_cast<long>(body.size()), 0);
        EXPECT_TRUE(client.request(url(target))) << method << " " << target;
        return client.getBody();
    }

    void control(const std::string& json) { call("POST", "/control", json); }

    // The targets of the GETs the server logged.
    std::vector<std::string> getTargets()
    {
        std::vector<std::string> targets;
        for (const Json::Value& entry : fileGets()) targets.push_back(entry["target"].asString());
        return targets;
    }

    // The numbers of the connections the GETs the server logged came on, in order.
    std::vector<std::uint64_t> getConnections()
    {
        std::vector<std::uint64_t> connections;
        for (const Json::Value& entry : fileGets()) connections.push_back(entry["connection"].asUInt64());
        return connections;
    }

private:
    // The GETs the server logged, its log's own requests left out.
    std::vector<Json::Value> fileGets()
    {
        Json::Value log;
        std::string errors;
        std::istringstream in(call("GET", "/requests"));
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &log, &errors));
        std::vector<Json::Value> gets;
        for (const Json::Value& entry : log) {
            if (entry["method"].asString() == "GET" && entry["target"].asString() != "/requests") gets.push_back(entry);
        }
        return gets;
    }

    testsupport::TestServerProcess m_server;
};

// One download with everything its signals reported.
struct Download {
    WebDowner downer;
    HttpHeader head;
    std::string body;
    std::vector<unsigned short> errors;
    std::vector<std::int64_t> lengths;
    bool result = false;

    Download()
    {
        downer.entRecv.connect([this](const char* data, unsigned long len) { body.append(data, len); });
        downer.entError.connect([this](unsigned short code) { errors.push_back(code); });
        downer.entRecvContentLength.connect([this](std::int64_t len) { lengths.push_back(len); });
        downer.setHead(&head);
    }

    // Asks for bytes [first, last] of the URL's item of `total` bytes, expecting exactly those.
    void range(const std::string& url, std::int64_t first, std::int64_t last, std::int64_t total = kFileSize)
    {
        head.setRange(first, last);
        downer.setExpectedRange(first, last, total);
        result = downer.request(url, true);
    }
};

std::string fileBytes(std::uint64_t offset, std::size_t length)
{
    return testsupport::patternBytes(offset, length);
}

class WebDownerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    FileTestServer m_server;
};

TEST_F(WebDownerTest, RangeRequestReceivesExactlyTheAskedBytes)
{
    Download download;
    download.range(m_server.url("/files/" + kFile), 1000, 1999);
    EXPECT_TRUE(download.result);
    EXPECT_EQ(download.downer.getStatus(), 206u);
    EXPECT_EQ(download.body, fileBytes(1000, 1000));
    EXPECT_FALSE(download.downer.contentLenError());
    EXPECT_TRUE(download.errors.empty());
    ASSERT_FALSE(download.lengths.empty());
    EXPECT_EQ(download.lengths.front(), 1000);
    EXPECT_EQ(download.downer.getHead("Content-Range"), " bytes 1000-1999/5000");
    EXPECT_EQ(download.downer.getHead("content-range"), download.downer.getHead("CONTENT-RANGE"));
    const auto gets = m_server.getTargets();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets.front(), "/files/" + kFileEncoded);
}

// Requests lent one handle go over the connection the server keeps alive, each judged on its own:
// a request aborted by a wrong answer leaves its connection, and the next one, on a new
// connection, takes its own range again.
TEST_F(WebDownerTest, RequestsOnOneSessionShareItsConnection)
{
    const CurlEasyHandle session(curl_easy_init());
    ASSERT_TRUE(session);
    const std::string url = m_server.url("/files/" + kFile);
    const auto fetch = [&](std::int64_t first, std::int64_t last) {
        auto download = std::make_unique<Download>();
        download->downer.setSession(session.get());
        download->range(url, first, last);
        return download;
    };
    for (std::int64_t first : {0, 1000, 2000}) {
        const auto download = fetch(first, first + 999);
        EXPECT_TRUE(download->result);
        EXPECT_EQ(download->body, fileBytes(static_cast<std::uint64_t>(first), 1000));
    }
    m_server.control(R"({"failGet":"ignoreRange"})");
    EXPECT_TRUE(fetch(3000, 3999)->downer.contentLenError());
    const auto after = fetch(3000, 3999);
    EXPECT_EQ(after->downer.getStatus(), 206u);
    EXPECT_EQ(after->body, fileBytes(3000, 1000));

    const std::vector<std::uint64_t> connections = m_server.getConnections();
    ASSERT_EQ(connections.size(), 5u);
    EXPECT_EQ(connections[0], connections[1]);
    EXPECT_EQ(connections[0], connections[2]);
    EXPECT_EQ(connections[0], connections[3]) << "the aborted request did not use the open connection";
    EXPECT_NE(connections[3], connections[4]) << "a connection left mid-answer was used again";
}

// The head is judged before the body: a wrong range, total or length hands on no byte (status
// 500, length error), another status no byte either (the status stays); a right one all bytes.
TEST_F(WebDownerTest, HeadIsJudgedBeforeAnyBodyByte)
{
    struct Case {
        std::string failGet;
        std::int64_t first;
        std::int64_t last;
        unsigned long status;
        bool lengthError;
    };
    const std::vector<Case> cases = {
        {"ignoreRange", 1000, 1999, 500, true},  // 200 with the whole 5000 bytes for 1000 asked
        {"ignoreRange", 0, 4999, 200, false},    // 200 with the whole item, which was asked for
        {"wrongLength", 1000, 1999, 500, true},
        {"shiftRange", 1000, 1999, 500, true},
        {"shiftRange", 4000, 4999, 500, true},   // shifted back from the end
        {"blockZero", 1000, 1999, 500, true},
        {"blockZero", 0, 999, 206, false},       // the first block is answered rightly
        {"otherTotal", 1000, 1999, 500, true},
        {"status404", 1000, 1999, 404, false},
        {"status500", 1000, 1999, 500, false},
        {"noLength", 1000, 1999, 206, false},
    };
    for (const Case& c : cases) {
        const std::string label = c.failGet + " " + std::to_string(c.first) + "-" + std::to_string(c.last);
        m_server.control(R"({"failGet":")" + c.failGet + R"("})");
        Download download;
        download.range(m_server.url("/files/" + kFile), c.first, c.last);
        EXPECT_TRUE(download.result) << label;
        EXPECT_EQ(download.downer.getStatus(), c.status) << label;
        EXPECT_EQ(download.downer.contentLenError(), c.lengthError) << label;
        const bool taken = c.status == 200 || c.status == 206;
        EXPECT_EQ(download.body, taken ? fileBytes(c.first, c.last - c.first + 1) : std::string()) << label;
    }
}

TEST_F(WebDownerTest, FailuresRaiseTheTransferCode)
{
    // The stop flag raised by the first chunk aborts the (throttled) transfer.
    m_server.control(R"({"throttleGet":20000})");
    Download stopped;
    auto flag = std::make_shared<std::atomic_bool>(false);
    stopped.downer.setStoped(flag);
    stopped.downer.entRecv.connect([flag](const char*, unsigned long) { *flag = true; });
    stopped.range(m_server.url("/files/" + kFile), 0, 4999);
    EXPECT_FALSE(stopped.result);
    EXPECT_EQ(stopped.errors, std::vector<unsigned short>{CURLE_ABORTED_BY_CALLBACK});
    EXPECT_EQ(stopped.downer.getStatus(), 0u);

    Download refused;
    refused.range("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/x", 0, 9);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.errors, std::vector<unsigned short>{CURLE_COULDNT_CONNECT});

    Download local;
    local.range("file://" + m_server.root().file(kFile), 0, 9);
    EXPECT_FALSE(local.result);
    EXPECT_EQ(local.errors, std::vector<unsigned short>{CURLE_UNSUPPORTED_PROTOCOL});
}

TEST_F(WebDownerTest, UrlSentUnchangedWithoutEncoding)
{
    Download download;
    download.result = download.downer.request(m_server.url("/files/" + kFile), false);
    EXPECT_TRUE(download.result);
    EXPECT_EQ(download.downer.getStatus(), 200u);
    EXPECT_EQ(download.body, fileBytes(0, kFileSize));
    EXPECT_EQ(m_server.getTargets(), std::vector<std::string>{"/files/" + kFile});
}

TEST_F(WebDownerTest, ParseHeadsKeepsFirstValueUntrimmed)
{
    WebDowner downer;
    downer.parseHeads("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nX-A:1\r\nx-a: 2\r\n\r\n");
    EXPECT_EQ(downer.getHead("content-range"), " bytes 5-9/10");
    EXPECT_EQ(downer.getHead("X-A"), "1");
    EXPECT_EQ(downer.getHead("missing"), "");
}

// The head arrives line by line as libcurl hands it over: a status line starts a new answer, the
// blank line after a final answer's head judges it (at the latest the first body byte does), and
// later lines (trailers) change nothing.
TEST(WebDownerHead, LinesAreJudgedOnceAtTheEndOfTheFinalHead)
{
    struct Case {
        const char* label;
        std::vector<std::string> lines;
        bool taken;
        bool lengthError;
    };
    const std::string range = "Content-Range: bytes 1000-1999/5000\r\n";
    const std::vector<Case> cases = {
        {"206 after 100 Continue, trailer ignored",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 206 Partial Content\r\n", range, "\r\n",
          "Content-Range: bytes 0-999/5000\r\n"},
         true, false},
        {"no blank line before the body", {"HTTP/1.1 206 Partial Content\r\n", range}, true, false},
        {"lines ended by LF alone", {"HTTP/1.1 206 Partial Content\n", "content-range: bytes 1000-1999/*\n", "\n"},
         true, false},
        {"a later status line after the judgment", {"HTTP/1.1 206 OK\r\n", range, "\r\n", "HTTP/1.1 200 OK\r\n"},
         true, false},
        {"wrong range", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 1001-2000/5000\r\n", "\r\n"},
         false, true},
        {"the range of an interim answer only", {"HTTP/1.1 100 Continue\r\n", range, "\r\n", "HTTP/1.1 206 OK\r\n"},
         false, true},
        {"not found", {"HTTP/1.1 404 Not Found\r\n", range, "\r\n"}, false, false},
        {"no status line", {range, "\r\n"}, false, false},
        // Found by fuzzing: a bare CR inside the status line; its code is still read as 206, and
        // with no Content-Range the answer is refused as a wrong range.
        {"bare CR in the status line",
         {"HTTP/1.10\r0/1 206 P\xe1rtial Content\r\n", std::string("Cont\0\0\0DTP/1.1\x1b" "20nt-Ran6 ge", 27)},
         false, true},
    };
    for (const Case& c : cases) {
        WebDowner downer;
        downer.setExpectedRange(1000, 1999, 5000);
        for (const std::string& line : c.lines)
            downer.recvHeadLine(line);
        EXPECT_EQ(downer.takesBody(), c.taken) << c.label;
        EXPECT_EQ(downer.contentLenError(), c.lengthError) << c.label;
        EXPECT_EQ(downer.getHeadRecv().find('\n'), std::string::npos) << c.label;
    }
}

TEST_F(WebDownerTest, SpeedLimitHolds)
{
    constexpr int kLimit = 200000;
    constexpr std::uint64_t kSize = 300000;
    m_server.root().writePattern("big.bin", kSize);
    Download download;
    download.downer.setSpeedLimit(kLimit);
    const auto start = std::chrono::steady_clock::now();
    download.result = download.downer.request(m_server.url("/files/big.bin"), true);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(download.result);
    EXPECT_EQ(download.body.size(), kSize);
    const double rate = static_cast<double>(kSize) / elapsed.count();
    EXPECT_GT(rate, kLimit * 0.8);
    EXPECT_LT(rate, kLimit * 1.2);
}

// A server that trickles its body below the floor fails the transfer as timed out within the
// window; one that keeps pace with the transfer's own speed limit is spared (the floor is at most
// half the limit).
TEST_F(WebDownerTest, SpeedFloorEndsATrickleButSparesATransferAtItsLimit)
{
    m_server.control(R"({"failGet":"trickle","rate":200})");
    Download trickled;
    trickled.downer.setSpeedFloor(1024, 1);
    trickled.range(m_server.url("/files/" + kFile), 0, kFileSize - 1);
    EXPECT_FALSE(trickled.result);
    EXPECT_EQ(trickled.errors, std::vector<unsigned short>{CURLE_OPERATION_TIMEDOUT});
    EXPECT_EQ(trickled.downer.getStatus(), 0u);
    EXPECT_FALSE(trickled.body.empty());
    EXPECT_LT(trickled.body.size(), kFileSize);

    m_server.control(R"({"failGet":"trickle","rate":1000})");
    Download limited;
    limited.downer.setSpeedFloor(1024, 2);
    limited.downer.setSpeedLimit(1000);
    limited.range(m_server.url("/files/" + kFile), 0, kFileSize - 1);
    EXPECT_TRUE(limited.result);
    EXPECT_TRUE(limited.errors.empty());
    EXPECT_EQ(limited.body, fileBytes(0, kFileSize));
}

// A proxy URL that cannot be used fails the request before anything is sent: never without the
// proxy, never through a proxy of another kind.
TEST_F(WebDownerTest, UnusableProxyFailsWithoutSending)
{
    const std::string port = std::to_string(m_server.port());
    const std::vector<std::string> proxies = {"http://127.0.0.1:70000",       "http://127.0.0.1:0",
                                              "http://127.0.0.1:port",        "http://127.0.0.1:" + port + "x",
                                              "socks5://127.0.0.1:" + port,   "ftp://127.0.0.1:" + port,
                                              "127.0.0.1:" + port,            "http://:" + port};
    for (const std::string& proxy : proxies) {
        Download download;
        download.downer.setProxy(proxy, "user:secret");
        download.range(m_server.url("/files/" + kFile), 0, 999);
        EXPECT_FALSE(download.result) << proxy;
        EXPECT_EQ(download.errors, std::vector<unsigned short>{CURLE_COULDNT_RESOLVE_PROXY}) << proxy;
    }
    EXPECT_TRUE(m_server.getTargets().empty());
}

}  // namespace
