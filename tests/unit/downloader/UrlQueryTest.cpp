/*
 * Tests UrlQuery in two ways. The static localName cleans a name sent by a server into one name
 * inside the folder and applies the configured name limits. Against the project's test server
 * process, the tests probe a URL in both forms: the synchronous query, which returns an error
 * code, and the asynchronous run, which raises entComplete or entError. curl is initialised once
 * per suite before any request. `item` builds a record with the server URL and no name, and
 * `control` posts JSON to the server's /control target to make chosen paths fail or send chosen
 * headers.
 */
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/http/WebClient.h"
#include "downloader/ErrorCode.h"
#include "downloader/channel/AppConfig.h"
#include "downloader/jobs/UrlQuery.h"
#include "downloader/records/FileData.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/TestServerProcess.h"

namespace {

using brannix::AppConfig;
using brannix::FileData;
using brannix::UrlQuery;

TEST(UrlQueryName, NamesFromAServerStayOnePartInsideTheFolder)
{
    const AppConfig cfg;
    struct Case {
        const char* label;
        std::string server;
        std::string local;
    };
    // Every name is cut to its last part. Dots alone, empty names, names of only separators, and
    // names with a NUL inside all become empty.
    const std::vector<Case> cases = {
        {"plain", "r.pdf", "r.pdf"},
        {"blanks and quotes cleaned", " a b?.txt", "ab.txt"},
        {"climbing up", "../../x", "x"},
        {"absolute", "/etc/passwd", "passwd"},
        {"backslashes", "..\\..\\y.bin", "y.bin"},
        {"only dots", "..", ""},
        {"dot", ".", ""},
        {"empty", "", ""},
        {"separators only", "//", ""},
        {"NUL inside", std::string("a\0/../b", 7), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlQuery::localName(cfg, c.server), c.local) << c.label;
}

TEST(UrlQueryName, NameLimitsApplyToTheCleanedName)
{
    AppConfig cfg;
    // The "../" is removed first, so the limit applies to "abcdefgh.txt". The stem is cut to five
    // bytes and followed by four more bytes and ".txt", 13 bytes in all.
    cfg.m_nameLimit.fileLen = 5;
    cfg.m_nameLimit.hash = "md5";
    const std::string name = UrlQuery::localName(cfg, "../abcdefgh.txt");
    EXPECT_EQ(name.substr(0, 5), "abcde");
    EXPECT_EQ(name.size(), 5u + 4u + 4u);
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
}

// Both forms against the project's test server.
class UrlQueryTest : public ::testing::Test {
protected:
    // curl_global_init runs once for the suite, before any request, and curl_global_cleanup runs
    // after all its tests.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // A record of `url` without a name, whose folder is the scratch folder.
    std::shared_ptr<FileData> item(const std::string& target)
    {
        auto file = std::make_shared<FileData>(std::make_shared<const AppConfig>());
        file->m_url = m_server.url(target);
        // A folder path that ends in "/" with no name, so a successful probe completes the path
        // with the name it finds.
        file->m_pathLoc = m_folder.path() + "/";
        return file;
    }

    struct Async {
        bool complete = false;
        std::vector<unsigned short> errors;
    };

    Async runAsync(const std::shared_ptr<FileData>& file)
    {
        Async seen;
        // The handlers write to `seen` by reference, and `seen` is returned after run(). The test
        // therefore counts only what run() raised before it returned.
        UrlQuery query(file, std::make_shared<std::atomic_bool>(false));
        query.entComplete.connect([&seen] { seen.complete = true; });
        query.entError.connect([&seen](unsigned short code) { seen.errors.push_back(code); });
        query.run();
        return seen;
    }

    void control(const std::string& body)
    {
        WebClient client;
        client.setMethod("POST");
        client.setPostData(body.data(), static_cast<long>(body.size()), 0);
        ASSERT_TRUE(client.request(m_server.url("/control")));
    }

    testsupport::TestServerProcess m_server;
    testsupport::ScratchDir m_folder;
};

TEST_F(UrlQueryTest, SynchronousProbeSetsSizeNameAndPath)
{
    m_server.root().writePattern("r.pdf", 3000000);
    const auto file = item("/files/r.pdf");
    // A probe with a null first argument returns 0 on success and fills in size, name and path.
    // m_acceptRange reports that the server serves byte ranges.
    ASSERT_EQ(UrlQuery::query(nullptr, *file), 0);
    EXPECT_EQ(file->m_lenSvr, 3000000);
    EXPECT_EQ(file->m_nameLoc, "r.pdf");
    EXPECT_EQ(file->m_pathLoc, m_folder.path() + "/r.pdf");
    EXPECT_TRUE(file->m_acceptRange);
}

TEST_F(UrlQueryTest, ItemWithANameKeepsItsNameAndPath)
{
    m_server.root().writePattern("r.pdf", 10);
    const auto file = item("/files/r.pdf");
    file->m_nameLoc = "mine.bin";
    file->m_pathLoc = m_folder.path() + "/mine.bin";
    // The size is still taken from the server, but a given name and path are not replaced.
    ASSERT_EQ(UrlQuery::query(nullptr, *file), 0);
    EXPECT_EQ(file->m_lenSvr, 10);
    EXPECT_EQ(file->m_pathLoc, m_folder.path() + "/mine.bin");
}

// An empty item (416 ".../0") is size 0 in both forms; a 204 only in the asynchronous form.
TEST_F(UrlQueryTest, EmptyAnswersAreSizeZero)
{
    m_server.root().writePattern("empty.bin", 0);
    m_server.root().writePattern("none.bin", 5);
    control(R"({"failPath":{"none.bin":"status204"}})");
    const auto empty = item("/files/empty.bin");
    // The 99 set beforehand proves that the probe writes the size 0 rather than leaving the field
    // alone.
    empty->m_lenSvr = 99;
    EXPECT_EQ(UrlQuery::query(nullptr, *empty), 0);
    EXPECT_EQ(empty->m_lenSvr, 0);
    // The synchronous form does not accept a 204 answer and reports errQueryFailure.
    EXPECT_EQ(UrlQuery::query(nullptr, *item("/files/none.bin")), brannix::errQueryFailure);
    for (const char* target : {"/files/empty.bin", "/files/none.bin"}) {
        const auto file = item(target);
        file->m_lenSvr = 99;
        const Async seen = runAsync(file);
        EXPECT_TRUE(seen.complete) << target;
        EXPECT_TRUE(seen.errors.empty()) << target;
        EXPECT_EQ(file->m_lenSvr, 0) << target;
    }
}

TEST_F(UrlQueryTest, FailedAsynchronousProbeRaisesItsCode)
{
    m_server.root().writePattern("gone.bin", 5);
    m_server.root().writePattern("bad.bin", 5);
    // bad.bin's header gives ".." as the file name, which cleans to empty, so the probe fails with
    // errNameEmpty.
    control(R"({"failPath":{"gone.bin":"status404"},"fileHeaders":{"bad.bin":{"Content-Disposition":"attachment; filename=\"..\""}}})");
    const std::vector<std::pair<std::string, unsigned short>> cases = {
        {"/files/gone.bin", brannix::errQueryFailure}, {"/files/bad.bin", brannix::errNameEmpty}};
    for (const auto& [target, code] : cases) {
        const auto file = item(target);
        // Set to true first, so the test proves that a failed probe clears m_queried and leaves
        // the size at 0.
        file->m_queried = true;
        const Async seen = runAsync(file);
        EXPECT_FALSE(seen.complete) << target;
        EXPECT_EQ(seen.errors, std::vector<unsigned short>{code}) << target;
        EXPECT_FALSE(file->m_queried) << target;
        EXPECT_EQ(file->m_lenSvr, 0) << target;
    }
}

}  // namespace
