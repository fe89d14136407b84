#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/integration/PageCrypto.h"
#include "tests/integration/ProgramTest.h"
#include "tests/integration/TestServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/Page.h"

namespace integration {

constexpr std::uint64_t kBlock = 1048576;
constexpr auto kUploadTimeout = std::chrono::seconds(30);

// Runs quorel and a transfer_test_server for each test and plays the page's part of an upload.
// Helpers that assert are used with ASSERT_NO_FATAL_FAILURE.
class UploadFixture : public ProgramTest {
protected:
    void SetUp() override;
    // Options the program is started with, after "port=<n>".
    virtual std::vector<std::string> programOptions() const { return {}; }

    TestServer& server() { return *m_server; }
    // Replaces the server by one started with --key `key`.
    void useServerWithKey(const std::string& key);
    const testsupport::ScratchDir& files() const { return m_files; }
    // Starts quorel again on the same port (after it was killed).
    void restartProgram();

    // Connects `page` and sends "init" whose "config" is `config` with "UrlPost" set to the
    // server's /upload unless `config` names one; waits for "load_complete".
    void openPage(Page& page, Json::Value config = Json::Value(Json::objectValue));
    // "add_file": the record of the "open_files" answer.
    void addFile(Page& page, const std::string& path, Json::Value& record,
                 const Json::Value& fields = Json::Value());
    // "check_file": the digest of "md5_complete".
    void checkFile(Page& page, const Json::Value& record, std::string& md5);
    // "post_file" with the record as the page holds it, "pathSvr" and `lenSvr`.
    static void postFile(Page& page, const Json::Value& record, const Json::Value& lenSvr,
                         const std::string& pathSvr = "/srv/uploads");
    // The upload's final event: "post_complete", "post_error" or "post_stoped".
    static void finalEvent(Page& page, const Json::Value& record, Json::Value& event,
                           std::chrono::milliseconds timeout = kUploadTimeout);
    // The whole road of one file: add, check, ask the server, post, until the final event.
    void uploadWhole(Page& page, const std::string& path, Json::Value& record, Json::Value& event);

    // Waits until the server holds at least `length` bytes of the record; false on timeout.
    bool waitUntilHeld(const Json::Value& record, std::uint64_t length, std::chrono::milliseconds timeout);
    // Waits until no resume file is next to `path` (quorel deletes it after the last answer).
    static bool waitUntilNoResumeFile(const std::string& path);
    // MD5 of the server's copy of the record's file ("" when it has none).
    std::string storedMd5(const Json::Value& record);
    // Writes one byte in the middle of `path`, in place: the same size, a new modification time.
    static void overwriteInPlace(const std::string& path);
    // The resume file next to `path` ("<stem>.XXXXXX.db"), or "" when there is none.
    static std::string resumeFileOf(const std::string& path);

private:
    testsupport::ScratchDir m_files;
    std::unique_ptr<TestServer> m_server;
    std::uint16_t m_port = 0;
};

}  // namespace integration
