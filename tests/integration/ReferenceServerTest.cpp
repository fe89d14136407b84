// The reference server (transfer_server): what quorel uploads lands under its data folder, a
// file made whole is checked against its declared MD5, its listing drives brannix, names never
// leave the folder, oversized bodies are refused early and the byte counts survive a restart.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/algorithm/string/case_conv.hpp>

#include "tests/integration/PageCrypto.h"
#include "tests/integration/ProgramTest.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/HttpAnswer.h"
#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/Page.h"
#include "tests/support/programs/ReferenceServerProcess.h"
#include "tests/support/programs/TcpSocket.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSmallBlock = 65536;
constexpr auto kTransferTimeout = std::chrono::seconds(60);
constexpr char kBoundary[] = "----refserverboundary";
// The block of the uploads built by hand.
constexpr std::size_t kHandBlock = 1000;

// Percent-encodes every byte but letters and digits, as the block post encodes its fields.
std::string urlEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// One block post as quorel sends it, built by hand.
struct Block {
    std::string id = "0123456789abcdef0123456789abcdef";
    std::string pathSvr = "file.bin";
    std::uint64_t offset = 0;
    std::uint64_t lenLoc = 0;
    int index = 1;
    int count = 1;
    std::string bytes;
    // When set, the "blockSize"/"blockSizeCry" headers announce this instead of the bytes' length.
    std::optional<std::uint64_t> announced;
    // The whole file's digest as the uploader declares it ("md5" header).
    std::optional<std::string> md5;

    std::vector<std::string> headers() const {
        const std::string size = std::to_string(announced.value_or(bytes.size()));
        std::vector<std::string> headers{std::string("Content-Type: multipart/form-data; boundary=") + kBoundary,
                                         "id: " + id,
                                         "blockOffset: " + std::to_string(offset),
                                         "blockIndex: " + std::to_string(index),
                                         "blockCount: " + std::to_string(count),
                                         "blockSize: " + size,
                                         "blockSizeCry: " + size,
                                         "blockEncrypt: false",
                                         "lenLoc: " + std::to_string(lenLoc),
                                         "lenSvr: 0",
                                         std::string("complete: ") + (index == count ? "true" : "false")};
        if (md5)
            headers.push_back("md5: " + *md5);
        return headers;
    }

    // Block `index` (1-based) of the file `whole` sent to `pathSvr` in blocks of kHandBlock bytes,
    // under an upload id of its own.
    static Block of(const std::string& whole, const std::string& pathSvr, int index) {
        Block block;
        block.id = PageCrypto::md5Hex(pathSvr);
        block.pathSvr = pathSvr;
        block.lenLoc = whole.size();
        block.index = index;
        block.count = static_cast<int>((whole.size() + kHandBlock - 1) / kHandBlock);
        block.offset = static_cast<std::uint64_t>(index - 1) * kHandBlock;
        block.bytes = whole.substr(block.offset, kHandBlock);
        return block;
    }

    std::string body() const {
        const std::string delimiter = std::string("--") + kBoundary;
        std::string body;
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"pathSvr", urlEncoded(pathSvr)}, {"pathRel", ""}, {"pathLoc", "x"}})
            body += delimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        body += delimiter + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n" +
                bytes + "\r\n" + delimiter + "--\r\n";
        return body;
    }
};

// A data folder and the reference server on it; the server can be stopped and started again
// on the same folder.
class ReferenceServerTest : public ::testing::Test {
protected:
    void TearDown() override { stopServer(); }

    void startServer(const std::vector<std::string>& options = {}) {
        stopServer();
        m_options = options;
        m_server = std::make_unique<ReferenceServerProcess>(m_data.path(), options);
    }
    // Stops the server; fails the test when it printed a sanitizer report.
    void stopServer() {
        if (!m_server)
            return;
        expectNoSanitizerReport("transfer_server", m_server->stop());
        m_server.reset();
    }
    void restartServer() { startServer(m_options); }

    static void expectNoSanitizerReport(const std::string& name, const std::string& output) {
        for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
            EXPECT_EQ(output.find(report), std::string::npos) << name << " reported:\n" << output;
    }

    HttpAnswer get(const std::string& target, const std::vector<std::string>& headers = {}) const {
        return HttpAnswer::exchange(m_server->port(), "GET", target, headers);
    }
    HttpAnswer post(const Block& block) const {
        return HttpAnswer::exchange(m_server->port(), "POST", "/upload", block.headers(), block.body());
    }
    Json::Value getJson(const std::string& target) const {
        const HttpAnswer answer = get(target);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        return parseJson(answer.body);
    }
    std::uint64_t heldLength(const std::string& id) const { return getJson("/len?id=" + id)["len"].asUInt64(); }
    // The "md5" /list gives every file, by its "pathSvr" (empty when it has none); a file
    // entry's own "md5" must be its command's.
    std::map<std::string, std::string> listedMd5s() const {
        const Json::Value listed = getJson("/list");
        std::map<std::string, std::string> md5s;
        for (const Json::Value& file : listed["files"]) {
            EXPECT_EQ(file["md5"], file["command"]["md5"]) << jsonText(file);
            md5s[file["command"]["pathSvr"].asString()] = file["command"]["md5"].asString();
        }
        for (const Json::Value& folder : listed["folders"])
            for (const Json::Value& file : folder["command"]["files"])
                md5s[file["pathSvr"].asString()] = file["md5"].asString();
        return md5s;
    }
    std::string stored(const std::string& pathSvr) const { return readFile(m_data.file(pathSvr)); }

    ScratchDir m_data;
    std::unique_ptr<ReferenceServerProcess> m_server;

private:
    std::vector<std::string> m_options;
};

// A block of the announced size or below is stored; one that is larger, or larger than the
// server's block limit, gets 413 before its body is read, whether it announces its length,
// lies about it or comes in chunks.
TEST_F(ReferenceServerTest, BodiesOverTheAnnouncedBlockGet413) {
    startServer({"--max-block", std::to_string(kSmallBlock)});
    EXPECT_EQ(getJson("/config")["maxBlock"].asUInt64(), kSmallBlock);

    Block overLimit;
    overLimit.bytes = patternBytes(0, kSmallBlock + 1);
    overLimit.lenLoc = overLimit.bytes.size();
    Block overAnnounced;
    overAnnounced.bytes = patternBytes(0, 200000);
    overAnnounced.lenLoc = overAnnounced.bytes.size();
    overAnnounced.announced = 1000;
    for (const Block& block : {overLimit, overAnnounced}) {
        const HttpAnswer answer = post(block);
        EXPECT_EQ(answer.status, 413) << answer.body;
    }

    // Announced far beyond the limit, and nothing sent: refused at once.
    TcpSocket announcedOnly = TcpSocket::connectTo("127.0.0.1", m_server->port());
    ASSERT_TRUE(announcedOnly.valid());
    std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n";
    for (const std::string& line : overLimit.headers())
        head += line + "\r\n";
    ASSERT_TRUE(announcedOnly.sendAll(head + "\r\n"));
    EXPECT_EQ(announcedOnly.readUntil("\r\n", kFrameTimeout).substr(0, 12), "HTTP/1.1 413");

    // A chunked body that grows past the limit.
    TcpSocket chunked = TcpSocket::connectTo("127.0.0.1", m_server->port());
    ASSERT_TRUE(chunked.valid());
    head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n";
    for (const std::string& line : overLimit.headers())
        head += line + "\r\n";
    const std::string chunk(kSmallBlock * 3, 'x');
    std::ostringstream size;
    size << std::hex << chunk.size();
    ASSERT_TRUE(chunked.sendAll(head + "\r\n" + size.str() + "\r\n"));
    chunked.sendAll(chunk);
    EXPECT_EQ(chunked.readUntil("\r\n", kFrameTimeout).substr(0, 12), "HTTP/1.1 413");

    EXPECT_EQ(heldLength(overLimit.id), 0u);
    EXPECT_FALSE(fs::exists(m_data.file(overLimit.pathSvr)));
    Block fits;
    fits.bytes = patternBytes(0, kSmallBlock);
    fits.lenLoc = fits.bytes.size();
    const HttpAnswer stored = post(fits);
    EXPECT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(heldLength(fits.id), kSmallBlock);
    EXPECT_NE(m_server->output().find("POST /upload 413"), std::string::npos) << m_server->output();
}

// Names from requests stay inside the data folder: parent steps, absolute names, NUL, the
// server's hidden state and symbolic links that lead out are refused (400 for a block, 404 for
// a download or a page file), and nothing appears outside.
TEST_F(ReferenceServerTest, HostileNamesStayInsideTheDataFolder) {
    ScratchDir outside;
    outside.write("secret.txt", "secret");
    fs::create_directory_symlink(outside.path(), m_data.file("link"));
    fs::create_symlink(outside.file("secret.txt"), m_data.file("linkfile"));
    ScratchDir page;
    page.write("index.html", "<p>page</p>");
    startServer({"--page", page.path()});

    const std::string parentName = "escape-" + std::to_string(::getpid()) + ".bin";
    const std::vector<std::string> refusedUploads{"../" + parentName,
                                                  outside.file("absolute.bin"),
                                                  "a/../../" + parentName,
                                                  std::string("a\0b", 3),
                                                  ".state/forged.json",
                                                  "link/inside.bin",
                                                  "linkfile",
                                                  ""};
    for (const std::string& name : refusedUploads) {
        SCOPED_TRACE(name);
        Block block;
        block.pathSvr = name;
        block.bytes = "bytes";
        block.lenLoc = block.bytes.size();
        EXPECT_EQ(post(block).status, 400);
    }
    EXPECT_FALSE(fs::exists(fs::path(m_data.path()).parent_path() / parentName));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(outside.file("secret.txt")), "secret");

    const std::vector<std::pair<std::string, std::vector<std::string>>> refusedGets{
        {"/files/..%2F" + fs::path(outside.path()).filename().string() + "%2Fsecret.txt", {}},
        {"/files/%2Fetc%2Fhostname", {}},
        {"/files/link/secret.txt", {}},
        {"/files/linkfile", {}},
        {"/files/.state", {}},
        {"/folder", {"pathSvr: ../" + fs::path(outside.path()).filename().string() + "/secret.txt"}},
        {"/folder", {"pathSvr: link/secret.txt"}},
        {"/folder", {"pathSvr: %2Fetc%2Fhostname"}},
        {"/..%2F..%2Fetc%2Fhostname", {}},
        {"/link/secret.txt", {}}};
    for (const auto& [target, headers] : refusedGets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target, headers).status, 404);
    }
    const HttpAnswer index = get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<p>page</p>");
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    const Json::Value listed = getJson("/list");
    EXPECT_EQ(listed["files"].size(), 0u) << jsonText(listed);
    EXPECT_EQ(listed["folders"].size(), 0u) << jsonText(listed);
}

// A page whose own name was pointed at 127.0.0.1 (DNS rebinding) names its host in every
// request: nothing is answered to it but 421; loopback names are served.
TEST_F(ReferenceServerTest, RequestsForAnotherHostGet421) {
    startServer();
    const std::string port = std::to_string(m_server->port());
    const std::pair<std::string, const char*> hosts[] = {
        {"evil.example:" + port, "HTTP/1.1 421"}, {"127.0.0.1.evil.example", "HTTP/1.1 421"},
        {"", "HTTP/1.1 421"}, {"127.0.0.1:" + port, "HTTP/1.1 200"},
        {"localhost:" + port, "HTTP/1.1 200"}, {"[::1]:" + port, "HTTP/1.1 200"}};
    for (const auto& [host, status] : hosts) {
        SCOPED_TRACE(host);
        TcpSocket socket = TcpSocket::connectTo("127.0.0.1", m_server->port());
        ASSERT_TRUE(socket.valid());
        ASSERT_TRUE(socket.sendAll("GET /list HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(socket.readUntil("\r\n", kFrameTimeout).substr(0, 12), status);
    }
}

// The byte count of an upload is kept on disk: after a restart /len (by id and by pathSvr) is
// what it was, the upload goes on, and /list shows it incomplete until its last byte is held.
TEST_F(ReferenceServerTest, HeldLengthsSurviveARestart) {
    startServer();
    const std::string whole = patternBytes(0, 3000, 5);
    const auto block = [&](int index) { return Block::of(whole, "part.bin", index); };
    for (int index : {1, 3})
        ASSERT_EQ(post(block(index)).status, 200);
    EXPECT_EQ(heldLength(block(1).id), 1000u);
    EXPECT_FALSE(getJson("/list")["files"][0]["complete"].asBool());

    restartServer();
    EXPECT_EQ(heldLength(block(1).id), 1000u);
    const Json::Value byPath = getJson("/len?pathSvr=part.bin");
    EXPECT_EQ(byPath["len"].asUInt64(), 1000u);
    EXPECT_EQ(byPath["id"].asString(), block(1).id);
    ASSERT_EQ(post(block(2)).status, 200);
    EXPECT_EQ(heldLength(block(1).id), 3000u);
    const Json::Value file = getJson("/list")["files"][0];
    EXPECT_TRUE(file["complete"].asBool()) << jsonText(file);
    EXPECT_EQ(file["size"].asUInt64(), 3000u);
    EXPECT_EQ(stored("part.bin"), whole);

    // A block that contradicts its upload (another length) is refused and changes nothing.
    Block other = block(1);
    other.lenLoc = 5000;
    EXPECT_EQ(post(other).status, 400);
    EXPECT_EQ(stored("part.bin"), whole);
}

// The block that makes a file whole (the last one sent, whatever its index) has the whole file
// hashed: when the "md5" it declares differs, it gets 422 and the file and its count are gone,
// so the next upload starts over; else the file is listed with its MD5, also after a restart.
// A declared digest that is no MD5 (another "CryptoType") or none is not compared. A file put
// there by hand, or changed by hand to another length, is listed without one.
TEST_F(ReferenceServerTest, AFileMadeWholeIsCheckedAgainstItsDeclaredMd5) {
    startServer();
    const std::string whole = patternBytes(0, 3 * kHandBlock, 7);
    const std::string md5 = PageCrypto::md5Hex(whole);
    const std::string otherMd5 = PageCrypto::md5Hex("other bytes");
    struct Case {
        std::string pathSvr;
        std::optional<std::string> declared;
        std::vector<int> order;  // block indexes in sending order
        bool tampered;           // block 2 carries other bytes than the file's
        bool accepted;
    };
    const Case cases[] = {
        {"upper.bin", boost::algorithm::to_upper_copy(md5), {3, 1, 2}, false, true},
        {"folder/none.bin", std::nullopt, {1, 2, 3}, false, true},
        {"sha1.bin", std::string(40, 'a'), {1, 2, 3}, false, true},
        {"wrong.bin", otherMd5, {1, 2, 3}, false, false},
        {"tampered.bin", md5, {1, 2, 3}, true, false},
        {"late.bin", otherMd5, {2, 3, 1}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathSvr);
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            Block block = Block::of(whole, c.pathSvr, c.order[i]);
            block.md5 = c.declared;
            if (c.tampered && block.index == 2)
                block.bytes = patternBytes(block.offset, block.bytes.size(), 8);
            const bool makesWhole = i + 1 == c.order.size();
            const HttpAnswer answer = post(block);
            EXPECT_EQ(answer.status, makesWhole && !c.accepted ? 422 : 200) << "block " << block.index << ": " << answer.body;
        }
        EXPECT_EQ(heldLength(Block::of(whole, c.pathSvr, 1).id), c.accepted ? whole.size() : 0u);
        EXPECT_EQ(fs::exists(m_data.file(c.pathSvr)), c.accepted);
    }
    m_data.write("byhand.bin", "put there by hand");
    std::map<std::string, std::string> expected{
        {"byhand.bin", ""}, {"folder/none.bin", md5}, {"sha1.bin", md5}, {"upper.bin", md5}};
    EXPECT_EQ(listedMd5s(), expected);
    restartServer();
    EXPECT_EQ(listedMd5s(), expected);

    for (const Case& c : cases) {
        if (c.accepted)
            continue;
        for (int index = 1; index <= 3; ++index) {
            Block block = Block::of(whole, c.pathSvr, index);
            block.md5 = md5;
            EXPECT_EQ(post(block).status, 200) << c.pathSvr << " block " << index;
        }
        EXPECT_EQ(stored(c.pathSvr), whole);
        expected[c.pathSvr] = md5;
    }
    std::ofstream(m_data.file("upper.bin"), std::ios::app) << "longer";
    expected["upper.bin"] = "";
    EXPECT_EQ(listedMd5s(), expected);
}

// The whole road through the real programs: quorel uploads a file and a folder tree to the
// reference server, /list shows them, and brannix downloads both back with the commands /list
// gives; every copy is byte-exact. With a key, the blocks and the folder's server paths travel
// encrypted and the downloads are served encrypted and decrypted by brannix.
class ReferenceRoundTripTest : public ReferenceServerTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr char kKey[] = "round-trip-key-7";

    void TearDown() override {
        for (auto& [name, program] : m_programs) {
            program->kill();
            expectNoSanitizerReport(name, program->output());
        }
        ReferenceServerTest::TearDown();
    }

    bool encrypted() const { return GetParam(); }

    // Starts `binary` on a free port and connects `page` to it.
    void startProgram(const std::string& name, const std::string& binary, Page& page) {
        const std::uint16_t port = freeLoopbackPort();
        auto program = std::make_unique<ProgramProcess>(binary, std::vector<std::string>{"port=" + std::to_string(port)},
                                                        m_config.path());
        ASSERT_TRUE(waitUntilListening(port, kStartTimeout)) << name << ":\n" << program->output();
        m_programs.emplace_back(name, std::move(program));
        ASSERT_TRUE(page.open(port)) << "no page connection to " << name;
    }

    static void init(Page& page, const Json::Value& config) {
        page.send(object({{"name", "init"}, {"config", config}}));
        ASSERT_TRUE(page.waitFor({"load_complete"}, "", kFrameTimeout)) << "no load_complete";
    }

    Json::Value security(bool forUploads) const {
        Json::Value value = object({{"key", PageCrypto::encryptedConnectionKey(kKey)}});
        if (forUploads) {
            value["encrypt"] = true;
            value["token"] = true;
        }
        return value;
    }

    // Sends `command` and returns the first of `names` for `id` (any id when empty).
    static Json::Value exchange(Page& page, const Json::Value& command, std::initializer_list<std::string> names,
                                const std::string& id, std::chrono::milliseconds timeout = kFrameTimeout) {
        page.send(command);
        const auto answer = page.waitFor(names, id, timeout);
        EXPECT_TRUE(answer) << "no answer to " << jsonText(command);
        return answer ? *answer : Json::Value();
    }

    // The record of the file `path` with its "md5", as "add_file" and "check_file" give it.
    static void hashedRecord(Page& page, const std::string& path, Json::Value& record) {
        const Json::Value added = exchange(page, object({{"name", "add_file"}, {"pathLoc", path}}), {"open_files"}, "");
        ASSERT_EQ(added["files"].size(), 1u);
        record = added["files"][0];
        const std::string id = record["id"].asString();
        const Json::Value hashed = exchange(page, object({{"name", "check_file"}, {"pathLoc", path}, {"id", id}}),
                                            {"md5_complete", "md5_error"}, id);
        ASSERT_EQ(hashed["name"], "md5_complete") << jsonText(hashed);
        record["md5"] = hashed["md5"];
    }

    // Posts the file of `record` to `pathSvr` from the server's count, its MD5 as a block field,
    // as the page does; the final event.
    Json::Value postFile(Page& page, Json::Value record, const std::string& pathSvr) const {
        const std::string id = record["id"].asString();
        record["name"] = "post_file";
        record["fields"] = object({{"md5", record["md5"]}});
        record["pathSvr"] = pathSvr;
        record["lenSvr"] = Json::UInt64(heldLength(id));
        return exchange(page, record, {"post_complete", "post_error", "post_stoped"}, id, kTransferTimeout);
    }

    void uploadFile(Page& page, const std::string& path, const std::string& pathSvr) {
        Json::Value record;
        ASSERT_NO_FATAL_FAILURE(hashedRecord(page, path, record));
        const Json::Value end = postFile(page, record, pathSvr);
        ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
    }

    void uploadFolder(Page& page, const std::string& path, const std::string& pathSvr) {
        const Json::Value added = exchange(page, object({{"name", "add_folder"}, {"pathLoc", path}}), {"open_folders"}, "");
        ASSERT_EQ(added["folders"].size(), 1u);
        const std::string id = added["folders"][0]["id"].asString();
        const Json::Value stage = object({{"id", id}, {"pathLoc", path}});
        for (const auto& [command, done] : std::vector<std::pair<std::string, std::string>>{
                 {"scan_folder", "scan_complete"}, {"check_folder", "md5_complete"}}) {
            Json::Value sent = stage;
            sent["name"] = command;
            const Json::Value end = exchange(page, sent, {done, "post_error", "md5_error"}, id, kTransferTimeout);
            ASSERT_EQ(end["name"], done) << jsonText(end);
        }
        // The folder's server path; the page encrypts it with the connection key when blocks are encrypted.
        const std::string sentPath = encrypted() ? PageCrypto::encryptText(pathSvr, kKey) : pathSvr;
        exchange(page, object({{"name", "update_folder"}, {"id", id}, {"pathSvr", sentPath}}), {"update_folder_complete"}, id);
        Json::Value post = stage;
        post["name"] = "post_folder";
        const Json::Value end = exchange(page, post, {"post_complete", "post_error", "post_stoped"}, id, kTransferTimeout);
        ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
    }

    // The entry named `name` of a /list array.
    static Json::Value entryNamed(const Json::Value& entries, const std::string& name) {
        for (const Json::Value& entry : entries)
            if (entry["name"].asString() == name)
                return entry;
        ADD_FAILURE() << "no entry " << name << " in " << jsonText(entries);
        return Json::Value();
    }

    ScratchDir m_config;
    std::vector<std::pair<std::string, std::unique_ptr<ProgramProcess>>> m_programs;
};

TEST_P(ReferenceRoundTripTest, UploadListAndDownloadBack) {
    startServer(encrypted() ? std::vector<std::string>{"--key", kKey, "--encrypt-downloads"} : std::vector<std::string>{});
    const Json::Value config = getJson("/config");
    EXPECT_EQ(config["encrypt"].asBool(), encrypted());

    ScratchDir sources;
    const std::map<std::string, std::uint64_t> tree{{"a.txt", 1000}, {"sub/b.bin", 150000}, {"sub/deeper/c.bin", 0}};
    const std::string single = sources.writePattern("report.bin", 300000, 11);
    fs::create_directories(sources.file("tree/sub/deeper"));
    unsigned seed = 20;
    for (const auto& [rel, size] : tree)
        sources.writePattern("tree/" + rel, size, seed++);

    Page uploads;
    ASSERT_NO_FATAL_FAILURE(startProgram("quorel", QUOREL_BIN, uploads));
    Json::Value uploadConfig = object({{"UrlPost", config["uploadUrl"]}, {"RangeSize", Json::UInt64(kSmallBlock)}});
    if (encrypted())
        uploadConfig["security"] = security(true);
    ASSERT_NO_FATAL_FAILURE(init(uploads, uploadConfig));
    ASSERT_NO_FATAL_FAILURE(uploadFile(uploads, single, "report.bin"));
    ASSERT_NO_FATAL_FAILURE(uploadFolder(uploads, sources.file("tree"), "tree"));

    EXPECT_EQ(md5OfFile(m_data.file("report.bin")), md5OfFile(single));
    for (const auto& [rel, size] : tree)
        EXPECT_EQ(md5OfFile(m_data.file("tree/" + rel)), md5OfFile(sources.file("tree/" + rel))) << rel;
    // An empty folder on the server reaches the download as one.
    fs::create_directories(m_data.file("tree/empty"));

    const Json::Value listed = getJson("/list");
    const Json::Value file = entryNamed(listed["files"], "report.bin");
    const Json::Value folder = entryNamed(listed["folders"], "tree");
    EXPECT_EQ(file["size"].asUInt64(), 300000u);
    EXPECT_TRUE(file["complete"].asBool());
    EXPECT_EQ(folder["fileCount"].asUInt(), tree.size());
    EXPECT_EQ(folder["size"].asUInt64(), 151000u);
    EXPECT_TRUE(folder["complete"].asBool());
    EXPECT_EQ(file["command"]["encrypt"].asBool(), encrypted());
    EXPECT_EQ(jsonText(folder["command"]["folders"]), "[{\"pathRel\":\"empty\"}]");
    // Each file's download command carries the MD5 the server checked.
    EXPECT_EQ(file["command"]["md5"], md5OfFile(single));
    EXPECT_EQ(folder["command"]["files"].size(), tree.size());
    for (const Json::Value& listed : folder["command"]["files"])
        EXPECT_EQ(listed["md5"], md5OfFile(sources.file("tree/" + listed["pathRel"].asString()))) << jsonText(listed);

    Page downloads;
    ASSERT_NO_FATAL_FAILURE(startProgram("brannix", BRANNIX_BIN, downloads));
    ScratchDir target;
    Json::Value downloadConfig = object({{"Folder", target.path()}, {"FilePart", Json::UInt64(kSmallBlock)}});
    if (encrypted())
        downloadConfig["security"] = security(false);
    ASSERT_NO_FATAL_FAILURE(init(downloads, downloadConfig));

    Json::Value fileCommand = file["command"];
    fileCommand["name"] = "down_file";
    fileCommand["id"] = "dl-report";
    fileCommand["nameLoc"] = "report.bin";
    const Json::Value fileEnd =
        exchange(downloads, fileCommand, {"down_complete", "down_error", "down_stoped"}, "dl-report", kTransferTimeout);
    EXPECT_EQ(fileEnd["name"], "down_complete") << jsonText(fileEnd);
    EXPECT_EQ(md5OfFile(target.file("report.bin")), md5OfFile(single));

    Json::Value folderCommand = folder["command"];
    folderCommand["name"] = "init_folder";
    folderCommand["id"] = "dl-tree";
    folderCommand["nameLoc"] = "tree";
    const Json::Value initialised = exchange(downloads, folderCommand, {"init_file_cmp", "down_error"}, "dl-tree");
    ASSERT_EQ(initialised["name"], "init_file_cmp") << jsonText(initialised);
    const Json::Value folderEnd =
        exchange(downloads, object({{"name", "down_folder"}, {"id", "dl-tree"}, {"nameLoc", "tree"}}),
                 {"down_complete", "down_error", "down_stoped"}, "dl-tree", kTransferTimeout);
    EXPECT_EQ(folderEnd["name"], "down_complete") << jsonText(folderEnd);
    for (const auto& [rel, size] : tree) {
        if (size > 0) {
            EXPECT_EQ(md5OfFile(target.file("tree/" + rel)), md5OfFile(sources.file("tree/" + rel))) << rel;
        }
    }
    EXPECT_TRUE(fs::is_directory(target.file("tree/empty")));
}

// The server holds the start of a file with other bytes than the file's (say a damaged disk):
// quorel resumes from the server's count, the server finds the whole file's MD5 differs from
// the declared one on the last block, and quorel ends with "post_error". Nothing is listed; a
// new upload of the file starts from byte 0 and is listed with the file's MD5.
TEST_P(ReferenceRoundTripTest, AWholeFileThatDiffersFromItsMd5EndsInPostError) {
    startServer(encrypted() ? std::vector<std::string>{"--key", kKey} : std::vector<std::string>{});
    ScratchDir sources;
    const std::string path = sources.writePattern("held.bin", 3 * kSmallBlock + 100, 31);
    Page uploads;
    ASSERT_NO_FATAL_FAILURE(startProgram("quorel", QUOREL_BIN, uploads));
    Json::Value uploadConfig = object({{"UrlPost", getJson("/config")["uploadUrl"]}, {"RangeSize", Json::UInt64(kSmallBlock)}});
    if (encrypted())
        uploadConfig["security"] = security(true);
    ASSERT_NO_FATAL_FAILURE(init(uploads, uploadConfig));
    Json::Value record;
    ASSERT_NO_FATAL_FAILURE(hashedRecord(uploads, path, record));
    const std::string id = record["id"].asString();

    // Two of quorel's blocks (quorel sends a count of exactly one block again from byte 0).
    Block held;
    held.id = id;
    held.pathSvr = "held.bin";
    held.lenLoc = fs::file_size(path);
    held.count = 2;
    held.bytes = patternBytes(0, 2 * kSmallBlock, 32);
    held.md5 = record["md5"].asString();
    ASSERT_EQ(post(held).status, 200);
    ASSERT_EQ(heldLength(id), 2 * kSmallBlock);

    const Json::Value refused = postFile(uploads, record, "held.bin");
    EXPECT_EQ(refused["name"], "post_error") << jsonText(refused);
    EXPECT_EQ(refused["value"].asInt(), 0) << jsonText(refused);
    EXPECT_EQ(heldLength(id), 0u);
    EXPECT_FALSE(fs::exists(m_data.file("held.bin")));
    EXPECT_EQ(getJson("/list")["files"].size(), 0u);
    EXPECT_NE(m_server->output().find("POST /upload 422"), std::string::npos) << m_server->output();

    // The page tries again under the same id from the server's count (0): quorel must not skip
    // the blocks it had counted before the refusal.
    const Json::Value again = postFile(uploads, record, "held.bin");
    ASSERT_EQ(again["name"], "post_complete") << jsonText(again);
    EXPECT_EQ(md5OfFile(m_data.file("held.bin")), md5OfFile(path));
    const Json::Value listed = getJson("/list")["files"][0];
    EXPECT_EQ(listed["md5"], record["md5"]) << jsonText(listed);
    EXPECT_EQ(listed["md5"], md5OfFile(path));
}

INSTANTIATE_TEST_SUITE_P(Plain, ReferenceRoundTripTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Encrypted, ReferenceRoundTripTest, ::testing::Values(true));

}  // namespace
}  // namespace integration
