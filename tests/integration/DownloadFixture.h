#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "tests/integration/PageCrypto.h"
#include "tests/integration/ProgramTest.h"
#include "tests/integration/TestServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/Page.h"

namespace integration {

constexpr std::uint64_t kRange = 1048576;
constexpr auto kDownloadTimeout = std::chrono::seconds(60);

// Runs brannix and a transfer_test_server for each test and plays the page's part of a
// download into a scratch download folder. Helpers that assert are used with
// ASSERT_NO_FATAL_FAILURE.
class DownloadFixture : public ProgramTest {
protected:
    void SetUp() override;
    // Options the program is started with, after "port=<n>".
    virtual std::vector<std::string> programOptions() const { return {}; }

    TestServer& server() { return *m_server; }
    // Replaces the server by one started with --key `key`.
    void useServerWithKey(const std::string& key);
    const testsupport::ScratchDir& folder() const { return m_folder; }
    std::uint16_t programPort() const { return m_port; }
    // Starts brannix again on the same port with `options` (after it was killed, or to change
    // its command line).
    void restartProgram(const std::vector<std::string>& options = {});

    // Connects `page` and sends "init" whose "config" is `config` with "Folder" set to the
    // scratch download folder unless `config` names one; waits for "load_complete".
    void openPage(Page& page, Json::Value config = Json::Value(Json::objectValue));
    // Puts a file of `size` pattern bytes on the server as `name`; its MD5.
    std::string serveFile(const std::string& name, std::uint64_t size, unsigned seed = 1);
    // The item command the page sends for the server's file `name` of `size` bytes.
    Json::Value item(const std::string& name, std::uint64_t size) const;
    // Has the server (started with a key) encrypt its file `name` in blocks of `blockSize` bytes
    // and gives the item of the encrypted file.
    Json::Value encryptedItem(const std::string& name, int blockSize);
    // Sends `command` (an item) as "down_file".
    static void downFile(Page& page, Json::Value command);
    // The download's final event: "down_complete", "down_error" or "down_stoped".
    static void finalEvent(Page& page, const Json::Value& item, Json::Value& event,
                           std::chrono::milliseconds timeout = kDownloadTimeout);
    // "down_file" of `item` until its final event.
    static void downloadWhole(Page& page, const Json::Value& item, Json::Value& event);
    // Stops a slow download once part of it arrived; the database then holds the partial blocks.
    static void stopMidway(Page& page, const Json::Value& file, bool tip);
    // "down_file" of a slow `item`, stopped once part of it arrived, until its "down_stoped".
    static void downloadPartly(Page& page, const Json::Value& item);
    // Where the item lands in the download folder.
    std::string localPath(const Json::Value& item) const;
    // Waits until the server has seen `count` file requests; false on timeout.
    bool waitForFileRequests(std::size_t count, std::chrono::milliseconds timeout);

private:
    testsupport::ScratchDir m_folder;
    std::unique_ptr<TestServer> m_server;
    std::uint16_t m_port = 0;
};

// The "init" config that hands brannix the connection key of encrypted downloads.
Json::Value withKey(const std::string& key);
// The block databases (".db" files) in `folder`.
std::vector<std::string> databasesIn(const std::string& folder);
// The same anywhere below `folder`, its sub-folders included.
std::vector<std::string> databasesBelow(const std::string& folder);
// The bytes received of each block of a block database, in block order; empty when it cannot
// be read.
std::vector<std::int64_t> receivedPerBlock(const std::string& database);
// The range ("first-last") a logged file request asked for, or "" without a Range header.
std::string rangeOf(const Json::Value& request);
// The first and last byte of a logged request's range.
std::pair<std::uint64_t, std::uint64_t> rangeBounds(const Json::Value& request);
// Bytes asked for by these requests.
std::uint64_t bytesAsked(const std::vector<Json::Value>& requests);
// Waits until the file at `path` has blocks on disk (its first bytes were written); false on
// timeout.
bool waitForBytesOnDisk(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace integration
