/*
 * Test fixture for download tests: it runs a local test server and starts the program on a free
 * loopback port, and gives tests helpers that build download items and send page commands. Other
 * helpers read back what the server saw (file requests, Range headers) and what the program left
 * on disk (block databases, allocated bytes). SetUp must run first, since every helper uses the
 * server and the port it sets up; restartProgram keeps that port so pages reconnect where they did
 * before.
 */
#include "tests/integration/DownloadFixture.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

#include "tests/support/programs/Loopback.h"

namespace integration {

namespace {

// Polling step for the wait helpers: short enough to notice a change quickly, long enough not to
// spin.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

void DownloadFixture::SetUp() {
    // The base setup must succeed before the server exists or the program starts.
    ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
    m_server = std::make_unique<TestServer>();
    m_port = freeLoopbackPort();
    // The port is picked once and kept, so restartProgram and openPage reuse it.
    ASSERT_NO_FATAL_FAILURE(startListening(m_port, programOptions()));
}

void DownloadFixture::useServerWithKey(const std::string& key) {
    // Replaces the server: items built afterwards point at the new one, and earlier items keep the
    // old URL.
    m_server = std::make_unique<TestServer>(key);
}

void DownloadFixture::restartProgram(const std::vector<std::string>& options) {
    std::vector<std::string> all = programOptions();
    // The fixture's own options come first and the caller's are appended after them.
    all.insert(all.end(), options.begin(), options.end());
    ASSERT_NO_FATAL_FAILURE(startListening(m_port, all));
}

void DownloadFixture::openPage(Page& page, Json::Value config) {
    ASSERT_TRUE(page.open(m_port)) << "no page connection to brannix";
    // A config without "Folder" downloads into the fixture's folder, which localPath reads from.
    if (!config.isMember("Folder"))
        config["Folder"] = m_folder.path();
    Json::Value init;
    init["name"] = "init";
    init["config"] = config;
    page.send(init);
    // The page counts as open only once load_complete has arrived.
    ASSERT_TRUE(page.waitFor({"load_complete"}, "", kFrameTimeout)) << "no load_complete";
}

std::string DownloadFixture::serveFile(const std::string& name, std::uint64_t size, unsigned seed) {
    // Returns the MD5 of the served file, to compare later with the downloaded copy.
    return md5OfFile(server().root().writePattern(name, size, seed));
}

Json::Value DownloadFixture::item(const std::string& name, std::uint64_t size) const {
    Json::Value v;
    v["id"] = "item-" + name;
    v["f_id"] = "f-" + name;
    v["nameLoc"] = name;
    v["lenSvr"] = Json::UInt64(size);
    // For name "a.bin" and size 10: id "item-a.bin", f_id "f-a.bin", lenSvr 10, and a URL ending
    // "/files/a.bin".
    v["fileUrl"] = m_server->url("/files/" + name);
    v["pathSvr"] = "/srv/files/" + name;
    return v;
}

Json::Value DownloadFixture::encryptedItem(const std::string& name, int blockSize) {
    // The server writes the encrypted file and replies with its name and lengths.
    const TestServer::Answer answer =
        server().post("/encrypt", jsonText(object({{"name", name}, {"blockSize", blockSize}})));
    // This throws instead of asserting, because the helper must return a value.
    if (answer.status != 200)
        throw std::runtime_error("the test server did not encrypt " + name + ": " + answer.body);
    const Json::Value made = parseJson(answer.body);
    // lenSvr takes the length the server reports; the URL is then pointed at the file the server
    // produced, and lenLocSec takes the server's lenSvrSec.
    Json::Value v = item(name, made["lenSvr"].asUInt64());
    v["fileUrl"] = server().url("/files/" + made["name"].asString());
    v["lenLocSec"] = made["lenSvrSec"];
    v["encrypt"] = true;
    v["blockSize"] = blockSize;
    return v;
}

void DownloadFixture::downFile(Page& page, Json::Value command) {
    // Any name already in the command is overwritten, so an item from item() can be sent as it is.
    command["name"] = "down_file";
    page.send(command);
}

void DownloadFixture::finalEvent(Page& page, const Json::Value& item, Json::Value& event,
                                 std::chrono::milliseconds timeout) {
    // Only events carrying this item's id count; whichever of the three ending events comes first
    // is returned.
    const auto end = page.waitFor({"down_complete", "down_error", "down_stoped"}, item["id"].asString(), timeout);
    ASSERT_TRUE(end) << "the download of " << item["nameLoc"].asString() << " did not end";
    event = *end;
}

void DownloadFixture::downloadWhole(Page& page, const Json::Value& item, Json::Value& event) {
    downFile(page, item);
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, item, event));
}

std::string DownloadFixture::localPath(const Json::Value& item) const {
    // The file named nameLoc inside the fixture's download folder.
    return m_folder.file(item["nameLoc"].asString());
}

bool DownloadFixture::waitForFileRequests(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Returns true at once if enough requests are already logged; false only once the deadline has
    // passed.
    while (server().fileRequests().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::vector<std::string> databasesIn(const std::string& folder) {
    std::vector<std::string> found;
    // Only the top level is scanned; the directory_iterator constructor throws if the folder
    // cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".db")
            found.push_back(entry.path().string());
    return found;
}

std::vector<std::string> databasesBelow(const std::string& folder) {
    std::vector<std::string> found;
    // Unlike databasesIn, this also finds .db files in subfolders.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".db")
            found.push_back(entry.path().string());
    return found;
}

std::vector<std::int64_t> receivedPerBlock(const std::string& database) {
    std::vector<std::int64_t> received;
    sqlite3* db = nullptr;
    // Opened read-only; if the open or the prepare fails, the result is empty.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select lenRecv from blocks order by id;", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                received.push_back(sqlite3_column_int64(statement, 0));
        // sqlite3_finalize and sqlite3_close both accept null, and close also frees a handle left
        // by a failed open.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return received;
}

std::string rangeOf(const Json::Value& request) {
    const std::string range = request["headers"]["Range"].asString();
    const std::string prefix = "bytes=";
    // "bytes=0-1023" gives "0-1023"; a missing header or another unit gives "".
    return range.rfind(prefix, 0) == 0 ? range.substr(prefix.size()) : std::string();
}

std::pair<std::uint64_t, std::uint64_t> rangeBounds(const Json::Value& request) {
    const std::string range = rangeOf(request);
    const std::size_t dash = range.find('-');
    // "0-1023" gives {0, 1023}; both bounds must be present, or stoull throws.
    return {std::stoull(range.substr(0, dash)), std::stoull(range.substr(dash + 1))};
}

std::uint64_t bytesAsked(const std::vector<Json::Value>& requests) {
    std::uint64_t total = 0;
    for (const Json::Value& request : requests) {
        const auto [first, last] = rangeBounds(request);
        // Bounds are inclusive, so 0-1023 counts 1024 bytes.
        total += last - first + 1;
    }
    return total;
}

bool waitForBytesOnDisk(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat st {};
        // st_blocks > 0 means storage has actually been allocated; a file can have a size but no
        // blocks yet.
        if (::stat(path.c_str(), &st) == 0 && st.st_blocks > 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void DownloadFixture::stopMidway(Page& page, const Json::Value& file, bool tip) {
    // Two progress events for this item show the transfer is under way before the stop is sent.
    ASSERT_TRUE(page.waitFor({"down_process"}, file["id"].asString(), kFrameTimeout)) << "no progress";
    ASSERT_TRUE(page.waitFor({"down_process"}, file["id"].asString(), kFrameTimeout)) << "no progress";
    Json::Value stop = object({{"name", "stop_file"}, {"id", file["id"]}});
    // "tip" is sent only when false; otherwise it is left out and the program's default applies.
    if (!tip)
        stop["tip"] = false;
    page.send(stop);
}

void DownloadFixture::downloadPartly(Page& page, const Json::Value& item) {
    downFile(page, item);
    ASSERT_NO_FATAL_FAILURE(stopMidway(page, item, true));
    Json::Value end;
    // The stop must end the download within kFrameTimeout, and the last event must be down_stoped.
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, item, end, kFrameTimeout));
    ASSERT_EQ(end["name"], "down_stoped") << jsonText(end);
}

Json::Value withKey(const std::string& key) {
    // A config fragment that carries `key` in encrypted form, to merge into an init config.
    return object({{"security", object({{"key", PageCrypto::encryptedConnectionKey(key)}})}});
}

}  // namespace integration
