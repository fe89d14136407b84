/*
 * Runs TaskMgr's hash and upload jobs end to end against a real test server. Each test writes a
 * file in a scratch directory and builds its FileData through CommandReader, as the post_file
 * command would. The record goes to check() or post(), and the test waits for the events the
 * recording page receives. A control plan makes the server fail a block, stall or throttle, and
 * its request log and stored file show what arrived. The tests cover completion, error codes,
 * duplicates, stopping and resuming from the resume file, and a file shrinking mid-upload.
 */
#include "uploader/jobs/TaskMgr.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"
#include "tests/unit/uploader/RecordingPage.h"
#include "tests/unit/uploader/UploadTestServer.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/channel/CommandReader.h"
#include "uploader/records/FileData.h"

namespace {

using namespace std::chrono_literals;
using quorel::AppConfig;
using quorel::CommandReader;
using quorel::FileData;
using quorel::TaskMgr;
using uploadtest::RecordingPage;
using uploadtest::UploadTestServer;

const std::int64_t kMiB = 1048576;
// Every record uses this one id, so the server's stored file, running() and the destructor's stop
// all refer to the same upload.
const char* const kId = "00112233445566778899aabbccddeeff";

// A page, its task manager and the test server, as one connection sees them.
class UploaderTest : public ::testing::Test {
protected:
    UploaderTest() : m_tsk(std::make_shared<TaskMgr>()) {}

    ~UploaderTest() override
    {
        // Workers still running end before the directory they read goes away.
        m_tsk->stop(kId, false, *m_page.nat());
    }

    // A record as "post_file" builds it: the page's byte count, then the resume file.
    std::shared_ptr<FileData> record(const std::string& path, std::int64_t lenSvr = 0)
    {
        Json::Value cmd;
        cmd["id"] = kId;
        cmd["pathLoc"] = path;
        cmd["pathSvr"] = "/srv/f";
        // Json::Int64 keeps the server length 64-bit inside the command.
        cmd["lenSvr"] = Json::Int64(lenSvr);
        AppConfig cfg;
        cfg.setUrl(m_server.url("/upload"));
        return CommandReader(cfg).postFile(cmd);
    }

    // Waits until the server holds at least `len` bytes of the upload.
    void waitForServerBytes(std::int64_t len)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::error_code ec;
        // The error_code overload does not throw while the file is still missing; its error result
        // casts to -1, and ec is checked as well.
        while (static_cast<std::int64_t>(std::filesystem::file_size(m_server.storedFile(kId), ec)) < len || ec) {
            // Fails the test if 20 seconds pass without the server reaching `len` bytes.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(10ms);
        }
    }

    // The number of logged blocks once no more arrive for 300 ms: a block whose body was already
    // on its way when the upload stopped is logged late.
    std::size_t settledBlockCount()
    {
        std::size_t count = m_server.blockRequests().size();
        for (;;) {
            std::this_thread::sleep_for(300ms);
            const std::size_t now = m_server.blockRequests().size();
            // Settled means two polls 300 ms apart saw the same count.
            if (now == count) return count;
            count = now;
        }
    }

    testsupport::ScratchDir m_dir;
    UploadTestServer m_server;
    RecordingPage m_page;
    std::shared_ptr<TaskMgr> m_tsk;
};

TEST_F(UploaderTest, HashThenUploadWholeFile)
{
    // 2.5 MiB spans three blocks of the 1 MiB default range, the last one partial.
    const std::string path = m_dir.writePattern("a.bin", 5 * kMiB / 2);
    m_tsk->check(record(path), m_page.nat());
    const Json::Value done = m_page.waitFor("md5_complete");
    EXPECT_EQ(done["id"], kId);
    EXPECT_EQ(done["md5"], uploadtest::fileMd5(path));
    EXPECT_EQ(m_page.named("md5_process").back()["percent"], "100%");
    EXPECT_FALSE(m_tsk->running(kId));

    m_tsk->post(record(path), m_page.nat());
    ASSERT_FALSE(m_page.waitFor("post_complete").isNull());
    EXPECT_FALSE(m_tsk->running(kId));
    EXPECT_EQ(uploadtest::fileMd5(m_server.storedFile(kId)), uploadtest::fileMd5(path));
    // A completed upload deletes its resume file.
    EXPECT_FALSE(std::filesystem::exists(record(path)->m_pathCfg));
    const Json::Value tick = m_page.waitFor("post_process");
    // Progress texts are strings, while lenSvr is sent as an integer.
    for (const char* member : {"percent", "time", "lenPost", "speed"}) EXPECT_TRUE(tick[member].isString());
    EXPECT_TRUE(tick["lenSvr"].isIntegral());
}

TEST_F(UploaderTest, EmptyFileIsRefusedWithCode5)
{
    m_tsk->check(record(m_dir.write("empty.bin", "")), m_page.nat());
    const Json::Value error = m_page.waitFor("post_error");
    // An empty file is refused by check() with post_error 5 before any hashing error is reported.
    EXPECT_EQ(error["value"], 5);
    EXPECT_TRUE(m_page.named("md5_error").empty());
}

TEST_F(UploaderTest, FileDeletedBeforeHashGivesMd5Error2)
{
    auto f = record(m_dir.writePattern("a.bin", 1000));
    std::filesystem::remove(f->m_pathLoc);
    m_tsk->check(f, m_page.nat());
    // md5_error carries its code as the string "2", whereas post_error codes are numbers.
    EXPECT_EQ(m_page.waitFor("md5_error")["value"], "2");
}

TEST_F(UploaderTest, ServerHoldingWholeBlocksCompletesAtOnce)
{
    const std::string path = m_dir.writePattern("a.bin", 2 * kMiB);
    // A server already holding all 2 MiB leaves no block to send, so completion comes without any
    // /upload request.
    m_tsk->post(record(path, 2 * kMiB), m_page.nat());
    ASSERT_FALSE(m_page.waitFor("post_complete").isNull());
    EXPECT_TRUE(m_server.blockRequests().empty());
}

TEST_F(UploaderTest, ServerHoldingMoreThanTheFileFails)
{
    m_tsk->post(record(m_dir.writePattern("a.bin", 1000), 2000), m_page.nat());
    // A server claiming 2000 bytes of a 1000-byte file gives post_error 0.
    EXPECT_EQ(m_page.waitFor("post_error")["value"], 0);
}

TEST_F(UploaderTest, BlockErrorIsReportedWithCodeAndMessageAndKeepsResumeFile)
{
    const std::string path = m_dir.writePattern("a.bin", 3 * kMiB);
    // The server answers status 500 at block 2 of this 3 MiB file.
    m_server.control(R"({"fail":"status500","atBlock":2})");
    auto f = record(path);
    m_tsk->post(f, m_page.nat());
    const Json::Value error = m_page.waitFor("post_error");
    EXPECT_EQ(error["value"], 11);
    EXPECT_TRUE(error["msg"].isString());
    EXPECT_FALSE(m_tsk->running(kId));
    // A new record reads the kept resume file, which holds the 1 MiB the server confirmed before
    // the failure.
    EXPECT_EQ(record(path)->getLenSvr(), kMiB);
}

TEST_F(UploaderTest, DuplicatePostIsIgnoredAndStopOfUnknownIdDoesNothing)
{
    const std::string path = m_dir.writePattern("a.bin", 3 * kMiB);
    // The stall keeps the first upload running, so the second post of the same id arrives while it
    // is active.
    m_server.control(R"({"fail":"stall","atBlock":1})");
    m_tsk->post(record(path), m_page.nat());
    m_tsk->post(record(path), m_page.nat());
    // Stopping an id that is not running sends nothing and leaves the real upload untouched.
    m_tsk->stop("not-running", true, *m_page.nat());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (m_server.blockRequests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(m_tsk->running(kId));

    m_tsk->stop(kId, true, *m_page.nat());
    ASSERT_FALSE(m_page.waitFor("post_stoped").isNull());
    // A single block request shows that the duplicate post started no second upload.
    EXPECT_EQ(m_server.blockRequests().size(), 1u);
    EXPECT_EQ(m_page.named("post_stoped").size(), 1u);
    EXPECT_TRUE(m_page.named("post_error").empty());
}

TEST_F(UploaderTest, StopMidUploadThenResumeFromTheResumeFile)
{
    const std::string path = m_dir.writePattern("a.bin", 6 * kMiB + 123);
    // The throttle slows the server enough for the stop to land mid-upload.
    m_server.control(R"({"throttle":4194304})");
    m_tsk->post(record(path), m_page.nat());
    waitForServerBytes(2 * kMiB);
    // With false the stop is silent: no post_stoped and no post_error follow.
    m_tsk->stop(kId, false, *m_page.nat());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m_page.named("post_stoped").empty());
    EXPECT_TRUE(m_page.named("post_error").empty());
    EXPECT_FALSE(m_tsk->running(kId));

    auto resumed = record(path);
    // The fresh record takes its server length from the resume file written before the stop.
    const std::int64_t from = resumed->getLenSvr();
    EXPECT_GE(from, kMiB);
    EXPECT_LT(from, 6 * kMiB);
    // The count is settled before the throttle is lifted, so the index of the first resumed
    // request is known.
    const std::size_t sentBefore = settledBlockCount();
    m_server.control(R"({"throttle":0})");
    m_tsk->post(resumed, m_page.nat());
    ASSERT_FALSE(m_page.waitFor("post_complete").isNull());
    EXPECT_EQ(uploadtest::fileMd5(m_server.storedFile(kId)), uploadtest::fileMd5(path));
    // A count of exactly one block starts again at block 0; otherwise at the block holding `from`.
    const std::int64_t firstOffset = from > kMiB ? from / kMiB * kMiB : 0;
    // E.g. from = 3,500,000 holds 3 whole MiB, so the first resumed request should carry
    // blockOffset 3145728 and lenSvr 3500000.
    const Json::Value firstResumed = m_server.blockRequests().at(sentBefore)["headers"];
    EXPECT_EQ(firstResumed["blockOffset"], std::to_string(firstOffset));
    EXPECT_EQ(firstResumed["lenSvr"], std::to_string(from));
    EXPECT_FALSE(std::filesystem::exists(resumed->m_pathCfg));
}

TEST_F(UploaderTest, FileShrinkingDuringUploadGivesPostError2)
{
    const std::string path = m_dir.writePattern("a.bin", 6 * kMiB);
    m_server.control(R"({"throttle":4194304})");
    m_tsk->post(record(path), m_page.nat());
    waitForServerBytes(kMiB);
    // Truncating to zero after 1 MiB has arrived makes the later reads come up short, which must
    // end in post_error 2.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(m_page.waitFor("post_error")["value"], 2);
}

}  // namespace
