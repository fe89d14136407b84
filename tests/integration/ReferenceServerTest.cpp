// The reference server (transfer_server): what quorel uploads lands under its data folder, its
// listing drives brannix, names never leave the folder, oversized bodies are refused early and
// the byte counts survive a restart.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

    std::vector<std::string> headers() const {
        const std::string size = std::to_string(announced.value_or(bytes.size()));
        return {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary,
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

// The byte count of an upload is kept on disk: after a restart /len (by id and by pathSvr) is
// what it was, the upload goes on, and /list shows it incomplete until its last byte is held.
TEST_F(ReferenceServerTest, HeldLengthsSurviveARestart) {
    startServer();
    const std::string whole = patternBytes(0, 3000, 5);
    const auto block = [&](int index) {
        Block b;
        b.pathSvr = "part.bin";
        b.lenLoc = whole.size();
        b.index = index;
        b.count = 3;
        b.offset = static_cast<std::uint64_t>(index - 1) * 1000;
        b.bytes = whole.substr(b.offset, 1000);
        return b;
    };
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

    void uploadFile(Page& page, const std::string& path, const std::string& pathSvr) {
        const Json::Value added = exchange(page, object({{"name", "add_file"}, {"pathLoc", path}}), {"open_files"}, "");
        ASSERT_EQ(added["files"].size(), 1u);
        Json::Value record = added["files"][0];
        const std::string id = record["id"].asString();
        const Json::Value hashed = exchange(page, object({{"name", "check_file"}, {"pathLoc", path}, {"id", id}}),
                                            {"md5_complete", "md5_error"}, id);
        ASSERT_EQ(hashed["name"], "md5_complete") << jsonText(hashed);
        record["md5"] = hashed["md5"];
        record["name"] = "post_file";
        record["pathSvr"] = pathSvr;
        record["lenSvr"] = Json::UInt64(heldLength(id));
        const Json::Value end = exchange(page, record, {"post_complete", "post_error", "post_stoped"}, id, kTransferTimeout);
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

INSTANTIATE_TEST_SUITE_P(Plain, ReferenceRoundTripTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Encrypted, ReferenceRoundTripTest, ::testing::Values(true));

}  // namespace
}  // namespace integration
