// Uploads and downloads through real stock proxies started by the test: tinyproxy (HTTP, with
// CONNECT and Basic credentials) and microsocks (SOCKS5 with a user and a password). Each file
// of several blocks must arrive byte for byte, the proxy's log must show that it carried the
// connections, a wrong password must end in the error event without a byte reaching the server,
// and the password must never appear in the program's log.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/DownloadFixture.h"
#include "tests/integration/UploadFixture.h"
#include "tests/support/programs/MicrosocksProcess.h"
#include "tests/support/programs/TinyproxyProcess.h"

namespace integration {
namespace {

using testsupport::MicrosocksProcess;
using testsupport::ProxyProcess;
using testsupport::TinyproxyProcess;

constexpr char kUser[] = "carrier";
constexpr char kPassword[] = "pw-5e1d9a7c";
constexpr std::uint64_t kThreeBlocks = kBlock * 5 / 2;

// One kind of proxy: whether it is installed, and how to start it in front of a server port.
struct ProxyKind {
    const char* name;
    bool (*available)();
    std::function<std::unique_ptr<ProxyProcess>(std::uint16_t serverPort)> start;
};

const ProxyKind kTinyproxy{"tinyproxy", &TinyproxyProcess::available, [](std::uint16_t serverPort) {
                               return std::make_unique<TinyproxyProcess>(serverPort, kUser, kPassword);
                           }};
const ProxyKind kMicrosocks{"microsocks", &MicrosocksProcess::available, [](std::uint16_t) {
                                return std::make_unique<MicrosocksProcess>(kUser, kPassword);
                            }};

std::string wrongCredentials() {
    return std::string(kUser) + ":not-" + kPassword;
}

class ProxyUploadTest : public UploadFixture {
protected:
    // A wrong password fails the upload before the server sees a block; the right one carries
    // a file of three blocks, each on a connection the proxy opened.
    void uploadThrough(const ProxyKind& kind);
};

void ProxyUploadTest::uploadThrough(const ProxyKind& kind) {
    if (!kind.available())
        GTEST_SKIP() << kind.name << " is not installed; run scripts/setup.sh";
    const auto proxy = kind.start(server().port());
    {
        SCOPED_TRACE("wrong password");
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ProxyUrl", proxy->url()}, {"ProxyPwd", wrongCredentials()}})));
        const std::string path = files().writePattern("refused.bin", kThreeBlocks, 4);
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(uploadWhole(page, path, record, end));
        EXPECT_EQ(end["name"], "post_error") << jsonText(end);
        EXPECT_EQ(end["value"], 12) << "a proxy that refuses its user is a server that cannot be reached";
        EXPECT_TRUE(server().blockRequests().empty());
    }
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ProxyUrl", proxy->url()}, {"ProxyPwd", proxy->credentials()}})));
    const std::string path = files().writePattern("carried.bin", kThreeBlocks, 5);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(uploadWhole(page, path, record, end));
    ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
    EXPECT_EQ(server().blockRequests().size(), 3u);
    EXPECT_GE(proxy->waitForConnectionsTo(server().port(), 3), 3u) << "each block went through the proxy";
    EXPECT_EQ(process().output().find(kPassword), std::string::npos) << "the proxy password was logged";
}

TEST_P(ProxyUploadTest, ThroughTinyproxy) {
    uploadThrough(kTinyproxy);
}

TEST_P(ProxyUploadTest, ThroughMicrosocks) {
    uploadThrough(kMicrosocks);
}

class ProxyDownloadTest : public DownloadFixture {
protected:
    // As ProxyUploadTest::uploadThrough, for a download of three blocks.
    void downloadThrough(const ProxyKind& kind);
};

void ProxyDownloadTest::downloadThrough(const ProxyKind& kind) {
    if (!kind.available())
        GTEST_SKIP() << kind.name << " is not installed; run scripts/setup.sh";
    const auto proxy = kind.start(server().port());
    {
        SCOPED_TRACE("wrong password");
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Proxy", object({{"url", proxy->url()}, {"pwd", wrongCredentials()}})}})));
        serveFile("refused.bin", kThreeBlocks, 4);
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, item("refused.bin", kThreeBlocks), end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 11) << "a proxy that refuses its user is a server that cannot be reached";
        EXPECT_TRUE(server().fileRequests().empty());
    }
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Proxy", object({{"url", proxy->url()}, {"pwd", proxy->credentials()}})}})));
    const std::string md5 = serveFile("carried.bin", kThreeBlocks, 5);
    const Json::Value file = item("carried.bin", kThreeBlocks);
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    EXPECT_EQ(server().fileRequests().size(), 3u);
    EXPECT_GE(proxy->waitForConnectionsTo(server().port(), 3), 3u) << "each block went through the proxy";
    EXPECT_EQ(process().output().find(kPassword), std::string::npos) << "the proxy password was logged";
}

TEST_P(ProxyDownloadTest, ThroughTinyproxy) {
    downloadThrough(kTinyproxy);
}

TEST_P(ProxyDownloadTest, ThroughMicrosocks) {
    downloadThrough(kMicrosocks);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Quorel, ProxyUploadTest, ::testing::Values(quorel()), programName);
INSTANTIATE_TEST_SUITE_P(Brannix, ProxyDownloadTest, ::testing::Values(brannix()), programName);

}  // namespace integration
