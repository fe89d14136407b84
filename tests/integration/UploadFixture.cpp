/*
 * These helpers play the page's side of an upload against a real program and test server. SetUp
 * creates the server, reserves a loopback port and starts the program there. The helpers then send
 * page commands in order: init, add_file, optionally check_file, then post_file. Each command
 * waits for its answering event for the record's id, and finalEvent collects the end. The polling
 * helpers watch the server's held count and the resume file on disk.
 */
#include "tests/integration/UploadFixture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/integration/PageCrypto.h"
#include "tests/support/programs/Loopback.h"

namespace integration {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Hashing a large file takes longer than a single frame exchange, so the hash stage gets its own,
// longer timeout.
constexpr auto kHashTimeout = std::chrono::seconds(15);

}  // namespace

void UploadFixture::SetUp() {
    // If the base SetUp fails, the fixture stops before it starts anything of its own.
    ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
    m_server = std::make_unique<TestServer>();
    m_port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(m_port, programOptions()));
}

void UploadFixture::useServerWithKey(const std::string& key) {
    // Assigning the unique_ptr destroys the old server. Pages opened after this get the new URL,
    // because openPage reads server() at init.
    m_server = std::make_unique<TestServer>(key);
}

void UploadFixture::restartProgram() {
    // Reusing m_port lets new pages connect exactly where the killed instance listened.
    ASSERT_NO_FATAL_FAILURE(startListening(m_port));
}

void UploadFixture::openPage(Page& page, Json::Value config) {
    ASSERT_TRUE(page.open(m_port)) << "no page connection to quorel";
    // `config` is taken by value, so the added default leaves the caller's object untouched, and a
    // "UrlPost" the caller gave wins.
    if (!config.isMember("UrlPost"))
        config["UrlPost"] = server().url("/upload");
    Json::Value init;
    init["name"] = "init";
    init["config"] = config;
    page.send(init);
    ASSERT_TRUE(page.waitFor({"load_complete"}, "", kFrameTimeout)) << "no load_complete";
}

void UploadFixture::addFile(Page& page, const std::string& path, Json::Value& record, const Json::Value& fields) {
    Json::Value command;
    command["name"] = "add_file";
    command["pathLoc"] = path;
    if (!fields.isNull())
        command["fields"] = fields;
    page.send(command);
    const auto answer = page.waitFor({"open_files"}, "", kFrameTimeout);
    ASSERT_TRUE(answer) << "no open_files answer to add_file " << path;
    // A single add_file must yield exactly one record, and it must be for the path that was sent.
    ASSERT_EQ((*answer)["files"].size(), 1u);
    record = (*answer)["files"][0];
    ASSERT_EQ(record["pathLoc"].asString(), path);
}

void UploadFixture::checkFile(Page& page, const Json::Value& record, std::string& md5) {
    Json::Value command;
    command["name"] = "check_file";
    command["pathLoc"] = record["pathLoc"];
    command["id"] = record["id"];
    page.send(command);
    // The wait ends on success or on either error. Any event other than md5_complete fails the
    // assert and prints the event.
    const auto end = page.waitFor({"md5_complete", "md5_error", "post_error"}, record["id"].asString(), kHashTimeout);
    ASSERT_TRUE(end) << "the hash stage did not end";
    ASSERT_EQ((*end)["name"], "md5_complete") << jsonText(*end);
    md5 = (*end)["md5"].asString();
}

void UploadFixture::postFile(Page& page, const Json::Value& record, const Json::Value& lenSvr,
                             const std::string& pathSvr) {
    // Copying the record sends every field the page holds, including id, pathLoc and any md5.
    // `lenSvr` is a JSON value, so callers can pass numbers, decimal strings or malformed counts.
    Json::Value command = record;
    command["name"] = "post_file";
    command["pathSvr"] = pathSvr;
    command["lenSvr"] = lenSvr;
    page.send(command);
}

void UploadFixture::finalEvent(Page& page, const Json::Value& record, Json::Value& event,
                               std::chrono::milliseconds timeout) {
    const auto end = page.waitFor({"post_complete", "post_error", "post_stoped"}, record["id"].asString(), timeout);
    ASSERT_TRUE(end) << "the upload of " << record["pathLoc"].asString() << " did not end";
    event = *end;
}

void UploadFixture::uploadWhole(Page& page, const std::string& path, Json::Value& record, Json::Value& event) {
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(checkFile(page, record, md5));
    // The digest goes into the record so that post_file carries it. The server's count is read
    // just before posting, so the upload resumes from what the server already holds.
    EXPECT_EQ(md5, md5OfFile(path));
    record["md5"] = md5;
    postFile(page, record, Json::UInt64(server().heldLength(record["id"].asString())));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, event));
}

bool UploadFixture::waitUntilHeld(const Json::Value& record, std::uint64_t length, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is checked before the deadline is, so at least one query happens even with a zero
    // timeout. It is polled every kPollInterval until it reaches `length`.
    while (server().heldLength(record["id"].asString()) < length) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

bool UploadFixture::waitUntilNoResumeFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameTimeout;
    while (!resumeFileOf(path).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::string UploadFixture::storedMd5(const Json::Value& record) {
    const std::string stored = server().storedFile(record["id"].asString());
    // When the server has no stored file, this returns "" rather than a digest.
    return std::filesystem::exists(stored) ? md5OfFile(stored) : std::string();
}

std::string UploadFixture::resumeFileOf(const std::string& path) {
    const std::filesystem::path file(path);
    // Regex metacharacters in the stem are escaped. The pattern then requires a dot, six lowercase
    // hex digits and ".db". For example, "a+b.bin" gives the stem "a\+b", which matches
    // "a+b.3fa09c.db" but not "a+b.bin".
    const std::regex name(std::regex_replace(file.stem().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          R"(\.[0-9a-f]{6}\.db)");
    // regex_match must cover the whole file name, and the first match in directory order is
    // returned.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (std::regex_match(entry.path().filename().string(), name))
            return entry.path().string();
    return {};
}

void UploadFixture::overwriteInPlace(const std::string& path) {
    // Opening with in|out does not truncate, so the size stays the same. The byte goes to offset
    // size/2; for 2621440 bytes that is offset 1310720.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    file.put('\x5a');
}

}  // namespace integration
