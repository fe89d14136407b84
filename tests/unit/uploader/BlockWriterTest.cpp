/*
 * Exercises BlockWriter, which uploads a local file to the test server in blocks over HTTP.
 * BlockUpload ties a writer to its FileData, config, stop flag and OffsetBlockReader, and records
 * every error code, completed length and progress byte count the writer emits. post sends one
 * block by zero-based index, while postBlocks runs the whole block loop, starting at the block
 * that holds the server's count and optionally keeping several blocks in flight. control plans
 * make the server fail a chosen block, and FixedAnswerPeer gives an answer the server cannot. The
 * tests check headers, the server count (getLenSvr), error codes, and the stored file's MD5
 * against the source.
 */
#include "uploader/jobs/BlockWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"
#include "core/io/OffsetBlockReader.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/programs/Loopback.h"
#include "tests/unit/uploader/UploadTestServer.h"
#include "uploader/BizErrorCode.h"

namespace {

using quorel::AppConfig;
using quorel::BlockWriter;
using quorel::FileData;
using uploadtest::UploadTestServer;

// Also the default block size, as the blockSize headers below show.
const int kMiB = 1048576;
// Sent as the "id" header, and used to find the stored file on the server.
const char* const kId = "00112233445566778899aabbccddeeff";

// One upload of a file through BlockWriter, with everything it reported.
class BlockUpload {
public:
    BlockUpload(const std::string& path, std::shared_ptr<AppConfig> cfg) : m_cfg(std::move(cfg))
    {
        file = std::make_shared<FileData>();
        file->m_id = kId;
        file->setPathLoc(path);
        file->m_pathSvr = "/srv/a b.bin";
        // m_stoped is declared before m_writer, so the flag exists when the writer is built with
        // it.
        m_writer = std::make_unique<BlockWriter>(file, m_cfg, m_stoped);
        // Codes are kept in the order they were emitted: a connection failure records errPost and
        // then errConnectSvr.
        m_writer->entError.connect([this](unsigned short code, const std::string&) { errors.push_back(code); });
        m_writer->entComplete.connect([this](std::uint64_t length) { completes.push_back(length); });
        m_writer->entProcess.connect([this](std::uint64_t, std::uint64_t, std::uint64_t n) { payload += n; });
        m_mf.Open(path);
    }

    // Ceiling division: 2621440 bytes in 1048576-byte blocks gives (2621440 + 1048575) / 1048576 =
    // 3.
    int blockCount() const { return static_cast<int>((file->m_lenLoc + file->m_blockSize - 1) / file->m_blockSize); }
    // index is zero-based, while the blockIndex header is one-based: index 0 is sent as "1".
    bool post(int index) { return m_writer->post(m_mf, blockCount(), index); }
    bool postBlocks() { return m_writer->postBlocks(m_mf); }
    bool postAll()
    {
        // Stops at the first block that fails, so later blocks are never sent.
        for (int i = 0; i < blockCount(); ++i)
            if (!post(i)) return false;
        return true;
    }

    std::shared_ptr<FileData> file;
    std::vector<unsigned short> errors;
    // What entComplete and entProcess reported.
    std::vector<std::uint64_t> completes;
    std::uint64_t payload = 0;

private:
    std::shared_ptr<AppConfig> m_cfg;
    std::shared_ptr<std::atomic_bool> m_stoped = std::make_shared<std::atomic_bool>(false);
    std::unique_ptr<BlockWriter> m_writer;
    Vantor::IO::OffsetBlockReader m_mf;
};

std::shared_ptr<AppConfig> configFor(const std::string& url)
{
    auto cfg = std::make_shared<AppConfig>();
    // The URL is padded with spaces on both sides, and the uploads still reach the server.
    cfg->setUrl(" " + url + " ");
    return cfg;
}

class BlockWriterTest : public ::testing::Test {
protected:
    testsupport::ScratchDir m_dir;
    UploadTestServer m_server;
};

TEST_F(BlockWriterTest, HeadersOfEveryBlock)
{
    // 2.5 MiB makes three blocks: 1048576, 1048576 and 524288 bytes.
    const std::string path = m_dir.writePattern("a.bin", 5 * kMiB / 2);
    auto cfg = configFor(m_server.url("/upload"));
    cfg->setCookie("c=1");
    BlockUpload up(path, cfg);
    ASSERT_TRUE(up.postAll());
    EXPECT_EQ(up.file->getLenSvr(), 5 * kMiB / 2);
    EXPECT_EQ(uploadtest::fileMd5(m_server.storedFile(kId)), uploadtest::fileMd5(path));

    const std::vector<Json::Value> requests = m_server.blockRequests();
    ASSERT_EQ(requests.size(), 3u);
    const char* const sizes[] = {"1048576", "1048576", "524288"};
    const char* const offsets[] = {"0", "1048576", "2097152"};
    const char* const lenSvr[] = {"0", "1048576", "2097152"};
    const char* const perSvr[] = {"0%", "80%", "100%"};
    for (int i = 0; i < 3; ++i) {
        const Json::Value& h = requests[i]["headers"];
        SCOPED_TRACE(i);
        EXPECT_EQ(h["blockIndex"], std::to_string(i + 1));
        EXPECT_EQ(h["blockOffset"], offsets[i]);
        EXPECT_EQ(h["blockCount"], "3");
        EXPECT_EQ(h["blockSize"], sizes[i]);
        EXPECT_EQ(h["blockSizeCry"], sizes[i]);
        EXPECT_EQ(h["blockEncrypt"], "false");
        EXPECT_EQ(h["complete"], i == 2 ? "true" : "false");
        EXPECT_EQ(h["lenLoc"], "2621440");
        // lenSvr is the server count before each block: 0, then 1048576, then 2097152.
        EXPECT_EQ(h["lenSvr"], lenSvr[i]);
        EXPECT_EQ(h["perSvr"], perSvr[i]);
        EXPECT_EQ(h["id"], kId);
        EXPECT_EQ(h["Cookie"], "c=1");
        EXPECT_EQ(h["Connection"], "Close");
        // These headers appear only when page fields or config ask for them.
        EXPECT_FALSE(h.isMember("pid"));
        EXPECT_FALSE(h.isMember("md5"));
        EXPECT_FALSE(h.isMember("blockMd5"));
        EXPECT_FALSE(h.isMember("token"));
    }
}

TEST_F(BlockWriterTest, PageFieldsAndBlockHeaders)
{
    const std::string path = m_dir.writePattern("a.bin", 1000);
    BlockUpload up(path, configFor(m_server.url("/upload")));
    // Page fields are sent as headers: Connection and pid are taken as given, but blockIndex still
    // comes from the writer.
    up.file->m_fields = {{"blockIndex", "99"}, {"Connection", "keep-alive"}, {"pid", "P"}, {"x-extra", "e"}};
    m_server.control(R"({"answerFields":{"fromSvr":"v"}})");
    ASSERT_TRUE(up.postAll());
    const Json::Value h = m_server.blockRequests().at(0)["headers"];
    EXPECT_EQ(h["blockIndex"], "1");
    EXPECT_EQ(h["Connection"], "keep-alive");
    EXPECT_EQ(h["pid"], "P");
    EXPECT_EQ(h["x-extra"], "e");
    // Fields in the server's answer are kept on the FileData.
    EXPECT_EQ(up.file->getFields().at("fromSvr"), "v");
}

TEST_F(BlockWriterTest, OffsetAsStringIsAccepted)
{
    const std::string path = m_dir.writePattern("a.bin", 2 * kMiB);
    BlockUpload up(path, configFor(m_server.url("/upload")));
    // The server answers block 2 with its offset as a JSON string rather than a number.
    m_server.control(R"({"fail":"offsetAsString","atBlock":2})");
    EXPECT_TRUE(up.postAll());
    EXPECT_TRUE(up.errors.empty());
}

// The server plan, whether block MD5 checking is on, and the error code expected.
struct FailureCase {
    const char* plan;
    bool blockMd5;
    unsigned short code;
};

class BlockWriterFailure : public BlockWriterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BlockWriterFailure, FailsWithItsCodeAndKeepsTheCount)
{
    const std::string path = m_dir.writePattern("a.bin", 2 * kMiB);
    auto cfg = configFor(m_server.url("/upload"));
    cfg->m_blockMd5 = GetParam().blockMd5;
    BlockUpload up(path, cfg);
    // Block 1 goes through. The plan is set afterwards, so it meets only block 2.
    ASSERT_TRUE(up.post(0));
    m_server.control(GetParam().plan);
    EXPECT_FALSE(up.post(1));
    ASSERT_FALSE(up.errors.empty());
    EXPECT_EQ(up.errors.back(), GetParam().code);
    // The failed block adds nothing: the count stays at the first block's 1 MiB.
    EXPECT_EQ(up.file->getLenSvr(), kMiB);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BlockWriterFailure,
    ::testing::Values(FailureCase{R"({"fail":"wrongOffset","atBlock":2})", false, quorel::errPost},
                      FailureCase{R"({"fail":"status500","atBlock":2})", false, quorel::errSvr},
                      FailureCase{R"({"fail":"notJson","atBlock":2})", false, quorel::errSvr},
                      FailureCase{R"({"fail":"wrongMd5","atBlock":2})", true, quorel::errMd5NotMatch},
                      FailureCase{R"({"fail":"drop","atBlock":2})", false, quorel::errPost}));

TEST_F(BlockWriterTest, EncryptedLastBlockIsSentInWholeCipherBlocks)
{
    UploadTestServer keyed("0123456789abcdef");
    const std::string path = m_dir.writePattern("a.txt", 1000);
    auto cfg = configFor(keyed.url("/upload"));
    cfg->security.encrypt = true;
    cfg->security.token = true;
    cfg->m_key = "0123456789abcdef";
    cfg->m_blockMd5 = true;
    BlockUpload up(path, cfg);
    ASSERT_TRUE(up.postAll()) << (up.errors.empty() ? -1 : up.errors.back());
    // 1000 bytes are sent as 1008, the next multiple of 16, and the server count takes the sent
    // length.
    EXPECT_EQ(up.file->getLenSvr(), 1008);
    const Json::Value h = keyed.blockRequests().at(0)["headers"];
    EXPECT_EQ(h["blockSize"], "1000");
    EXPECT_EQ(h["blockSizeCry"], "1008");
    EXPECT_EQ(h["blockEncrypt"], "true");
    // The block digest covers the plain bytes padded with 8 zero bytes to 1008, not the encrypted
    // bytes.
    std::string plain = testsupport::readFile(path) + std::string(8, '\0');
    EXPECT_EQ(h["blockMd5"], Encoder().md5(plain.data(), 1008, false));
    // The stored file still matches the 1000-byte source.
    EXPECT_EQ(uploadtest::fileMd5(keyed.storedFile(kId)), uploadtest::fileMd5(path));
}

TEST_F(BlockWriterTest, ServerNotRunning)
{
    const std::string path = m_dir.writePattern("a.bin", 1000);
    // A free loopback port with nothing listening, so the connection is refused.
    BlockUpload up(path, configFor("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/upload"));
    EXPECT_FALSE(up.post(0));
    EXPECT_EQ(up.errors, (std::vector<unsigned short>{quorel::errPost, quorel::errConnectSvr}));
}

TEST_F(BlockWriterTest, ShrunkFileFailsTheReadWithCode2)
{
    const std::string path = m_dir.writePattern("a.bin", 2 * kMiB);
    BlockUpload up(path, configFor(m_server.url("/upload")));
    // The file shrinks after the reader has opened it. Block 1 still reads in full, while block 2
    // finds only 10 bytes.
    ASSERT_EQ(::truncate(path.c_str(), kMiB + 10), 0);
    EXPECT_TRUE(up.post(0));
    EXPECT_FALSE(up.post(1));
    EXPECT_EQ(up.errors, (std::vector<unsigned short>{quorel::errReadFileLoc}));
}

// A one-request HTTP peer with a fixed answer, for answers the test server does not give.
class FixedAnswerPeer {
public:
    explicit FixedAnswerPeer(std::string answerBody) : m_body(std::move(answerBody))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 in the zeroed address lets the system choose a free port, and getsockname reads
        // back which one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serveOne(); });
    }
    ~FixedAnswerPeer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/upload"; }

private:
    // Reads the head and the Content-Length bytes of the body, then answers.
    void serveOne()
    {
        const int conn = ::accept(m_fd, nullptr, nullptr);
        if (conn < 0) return;
        std::string in;
        char buf[65536];
        std::size_t need = std::string::npos;
        // Reads until the head and body are in. For example, a head ending at offset 200 with
        // Content-Length 1000 gives need = 200 + 4 + 1000 = 1204.
        while (need == std::string::npos || in.size() < need) {
            const ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
            // If the peer closes or recv fails, the loop answers with whatever has arrived.
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            const std::size_t headEnd = in.find("\r\n\r\n");
            const std::size_t at = in.find("Content-Length: ");
            if (need == std::string::npos && headEnd != std::string::npos && at != std::string::npos)
                need = headEnd + 4 + std::stoul(in.substr(at + 16));
        }
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + m_body;
        ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(conn);
    }

    std::string m_body;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

TEST_F(BlockWriterTest, BlockDigestInCapitalsIsAccepted)
{
    const std::string path = m_dir.writePattern("a.bin", 1000);
    const std::string bytes = testsupport::readFile(path);
    // The answer carries the block's digest in capitals, which the writer accepts.
    FixedAnswerPeer peer(R"({"offset":0,"md5":")" + Encoder().md5(bytes.data(), 1000, true) + R"("})");
    auto cfg = configFor(peer.url());
    cfg->m_blockMd5 = true;
    BlockUpload up(path, cfg);
    EXPECT_TRUE(up.post(0));
    EXPECT_TRUE(up.errors.empty());
}

// The block loop starts at the block that holds the server's count; a count of exactly one block
// starts over, a count at the file's end sends nothing, one beyond the last block fails.
TEST_F(BlockWriterTest, BlockLoopStartsAtTheBlockThatHoldsTheServerCount)
{
    struct Case {
        std::int64_t lenSvr;
        bool sent;
        std::vector<std::string> blockIndexes;
    };
    const Case cases[] = {
        {0, true, {"1", "2", "3"}},
        {kMiB, true, {"1", "2", "3"}},
        {3 * kMiB / 2, true, {"2", "3"}},
        {5 * kMiB / 2, true, {"3"}},
        {3 * kMiB, true, {}},
        {5 * kMiB, false, {}},
    };
    const std::string path = m_dir.writePattern("a.bin", 5 * kMiB / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lenSvr);
        BlockUpload up(path, configFor(m_server.url("/upload")));
        // 1.5 MiB lies in the second block, so blocks 2 and 3 go, and 2.5 MiB lies in the third.
        up.file->setLenSvr(c.lenSvr);
        // The server keeps requests from earlier cases, so only the ones after `before` belong to
        // this case.
        const std::size_t before = m_server.blockRequests().size();
        EXPECT_EQ(up.postBlocks(), c.sent);
        // postBlocks sets the block count even when it sends nothing or fails.
        EXPECT_EQ(up.file->m_blockCount, 3);
        const std::vector<Json::Value> requests = m_server.blockRequests();
        std::vector<std::string> indexes;
        for (std::size_t i = before; i < requests.size(); ++i)
            indexes.push_back(requests[i]["headers"]["blockIndex"].asString());
        EXPECT_EQ(indexes, c.blockIndexes);
        EXPECT_TRUE(up.errors.empty());
    }
    EXPECT_EQ(uploadtest::fileMd5(m_server.storedFile(kId)), uploadtest::fileMd5(path));
}

// Blocks one after the other and several in flight report alike: the count covers the blocks
// confirmed from the start, each reported once and in order; a block sent again is counted once
// in the progress; a block that fails for good stops the count before it.
TEST_F(BlockWriterTest, BlocksInFlightKeepTheCountAndProgressOfOneAfterTheOther)
{
    struct Case {
        const char* plan;
        int retries;
        bool sent;
        int confirmedBlocks;
    };
    // Failing 3 times against 2 retries stops after 4 blocks. A wrong offset with no retries stops
    // after 2.
    const Case cases[] = {
        {R"({})", 0, true, 6},
        {R"({"fail":"status500","atBlock":3})", 1, true, 6},
        {R"({"fail":"drop","atBlock":4,"times":2})", 2, true, 6},
        {R"({"fail":"status500","atBlock":5,"times":3})", 2, false, 4},
        // Last: the server still takes blocks dropped after a failure once the next plan is in
        // force, and blocks 4 and 5 must not meet the plan above.
        {R"({"fail":"wrongOffset","atBlock":3})", 0, false, 2},
    };
    // 5 MiB + 100 makes six blocks, the last of 100 bytes. min() caps six blocks' worth at the
    // file size.
    const std::int64_t size = 5 * kMiB + 100;
    const std::string path = m_dir.writePattern("a.bin", size);
    for (const int inFlight : {1, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.plan) + " with " + std::to_string(inFlight) + " in flight");
            // A plan that fails zero times replaces whatever the previous case left before this
            // case's plan is set.
            m_server.control(R"({"fail":"status500","times":0})");
            m_server.control(c.plan);
            auto cfg = configFor(m_server.url("/upload"));
            // Each case runs with one block in flight and with three.
            cfg->m_threadBlock = inFlight;
            cfg->m_blockRetry = c.retries;
            BlockUpload up(path, cfg);
            EXPECT_EQ(up.postBlocks(), c.sent);
            const std::int64_t confirmed = std::min<std::int64_t>(size, std::int64_t{c.confirmedBlocks} * kMiB);
            EXPECT_EQ(up.file->getLenSvr(), confirmed);
            std::uint64_t completed = 0;
            for (const std::uint64_t length : up.completes) completed += length;
            EXPECT_EQ(completed, static_cast<std::uint64_t>(confirmed));
            EXPECT_EQ(up.completes.size(), static_cast<std::size_t>(c.confirmedBlocks));
            // A block sent again is not counted twice, so progress never passes the file size.
            EXPECT_LE(up.payload, static_cast<std::uint64_t>(size));
            if (c.sent) {
                EXPECT_EQ(up.payload, static_cast<std::uint64_t>(size));
                EXPECT_TRUE(up.errors.empty());
                EXPECT_EQ(uploadtest::fileMd5(m_server.storedFile(kId)), uploadtest::fileMd5(path));
            } else {
                EXPECT_FALSE(up.errors.empty());
            }
        }
    }
}

}  // namespace
