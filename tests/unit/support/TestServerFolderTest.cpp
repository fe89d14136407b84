/*
 * Drives a test server process over HTTP to check how it records folder uploads, fails chosen
 * files under a control plan, and throttles request bodies. postBlock builds a multipart /upload
 * request with block headers for one block of a FolderFile. control posts a JSON plan to /control
 * and asserts that it was accepted, and lenOf reads a file's stored byte count from /len. Each
 * test starts its own server. A test that reuses one server across cases posts /reset first, so
 * held files and plans from an earlier case do not carry over.
 */
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/programs/HttpAnswer.h"
#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/TestServerProcess.h"

namespace {

using testsupport::HttpAnswer;
using testsupport::jsonText;
using testsupport::object;
using testsupport::TestServerProcess;

// Every file of these tests is 8 bytes posted as two blocks of 4.
constexpr std::uint64_t kBlockSize = 4;
// Signed so it compares directly with the int64 block index; the "complete" header is true only
// when the index equals this count.
constexpr std::int64_t kBlockCount = 2;
const std::string kBoundary = "folderTestBoundary";
// Url-encoded as the form carries it; the server reports it decoded as "/up/dir".
const std::string kPathSvr = "%2Fup%2Fdir";

// One file of a folder upload: its id and its "pathRel" as the form carries it (url-encoded).
struct FolderFile {
    std::string id;
    std::string pathRelField;
};
// Ids are 32 hex characters. kDeep's field encodes a slash, so once decoded its pathRel names a
// file inside a subfolder, spelled out in kDeepPathRel.
const FolderFile kTop{"0123456789abcdef0123456789abcdef", "top.txt"};
const FolderFile kDeep{"fedcba9876543210fedcba9876543210", "a%20b%2F%C3%A9.txt"};
const std::string kDeepPathRel = "a b/\xC3\xA9.txt";

// Builds one part opening with its boundary line; `extra` is appended to the Content-Disposition
// line, for example the filename of the file part. The closing "--boundary--" line is left to the
// caller.
std::string formPart(const std::string& name, const std::string& data, const std::string& extra = {}) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" + data +
           "\r\n";
}

// Posts block `index` (1-based) of `file` to /upload the way quorel does.
HttpAnswer postBlock(const TestServerProcess& server, const FolderFile& file, std::int64_t index) {
    // Index 1 gives offset 0 and index 2 gives offset 4.
    const std::uint64_t offset = static_cast<std::uint64_t>(index - 1) * kBlockSize;
    const std::string bytes = testsupport::patternBytes(offset, kBlockSize);
    // pathLoc reuses the still-encoded pathRel under an encoded home folder, and the body ends
    // with the closing boundary line.
    const std::string body = formPart("pathSvr", kPathSvr) + formPart("pathRel", file.pathRelField) +
                             formPart("pathLoc", "%2Fhome%2Fu%2F" + file.pathRelField) +
                             formPart("file", bytes, "; filename=\"blob\"") + "--" + kBoundary + "--\r\n";
    // blockSize and blockSizeCry are equal because encryption is off; lenLoc is the whole file, 4
    // * 2 = 8 bytes.
    const std::vector<std::string> headers{
        "Content-Type: multipart/form-data; boundary=" + kBoundary,
        "id: " + file.id,
        "blockOffset: " + std::to_string(offset),
        "blockIndex: " + std::to_string(index),
        "blockCount: " + std::to_string(kBlockCount),
        "blockSize: " + std::to_string(kBlockSize),
        "blockSizeCry: " + std::to_string(kBlockSize),
        "blockEncrypt: false",
        "lenLoc: " + std::to_string(kBlockSize * kBlockCount),
        "lenSvr: 0",
        std::string("complete: ") + (index == kBlockCount ? "true" : "false")};
    // The answer is returned unchecked so each caller can assert on the status it expects.
    return HttpAnswer::exchange(server.port(), "POST", "/upload", headers, body);
}

// An ASSERT inside a void helper returns only from the helper, so the calling test keeps running
// after a refused plan.
void control(const TestServerProcess& server, const Json::Value& plan) {
    ASSERT_EQ(HttpAnswer::exchange(server.port(), "POST", "/control", {}, jsonText(plan)).status, 200)
        << jsonText(plan);
}

std::uint64_t lenOf(const TestServerProcess& server, const std::string& id) {
    // Reads the "len" member of the JSON body as an unsigned 64-bit count.
    return testsupport::parseJson(HttpAnswer::exchange(server.port(), "GET", "/len?id=" + id).body)["len"].asUInt64();
}

TEST(TestServerFolderTest, HeldNamesEveryFileByItsDecodedPaths) {
    const TestServerProcess server;
    EXPECT_EQ(server.held(), Json::Value(Json::arrayValue));

    ASSERT_EQ(postBlock(server, kTop, 1).status, 200);
    ASSERT_EQ(postBlock(server, kTop, 2).status, 200);
    ASSERT_EQ(postBlock(server, kDeep, 2).status, 200);  // held, but nothing from offset 0 yet

    Json::Value expected(Json::arrayValue);
    // len 8 is both 4-byte blocks of kTop; pathSvr and pathRel come back url-decoded.
    expected.append(object({{"id", kTop.id}, {"pathRel", "top.txt"}, {"pathSvr", "/up/dir"}, {"len", 8}}));
    expected.append(object({{"id", kDeep.id}, {"pathRel", kDeepPathRel}, {"pathSvr", "/up/dir"}, {"len", 0}}));
    EXPECT_EQ(server.held(), expected) << jsonText(server.held());
    // Checks every held entry against the count /len reports for the same id.
    for (const Json::Value& entry : server.held())
        EXPECT_EQ(entry["len"].asUInt64(), lenOf(server, entry["id"].asString())) << "same count as /len";

    // After a reset, nothing is held.
    ASSERT_EQ(HttpAnswer::exchange(server.port(), "POST", "/reset").status, 200);
    EXPECT_EQ(server.held(), Json::Value(Json::arrayValue));
}

TEST(TestServerFolderTest, PlanForOneFileFailsOnlyThatFile) {
    struct Case {
        std::string what;
        Json::Value plan;
        int topStatus;   // kTop's first block is posted first,
        int deepStatus;  // then kDeep's
    };
    // The last case sets forId to kTop and forPathRel to kDeep, so no file matches both filters
    // and no block fails: both filters must match the same file. A filter on the encoded pathRel
    // never matches because the server compares decoded paths.
    const Case cases[] = {
        {"any file", object({{"fail", "status500"}}), 500, 200},
        {"by id", object({{"fail", "status500"}, {"forId", kDeep.id}}), 200, 500},
        {"by decoded pathRel", object({{"fail", "status500"}, {"forPathRel", kDeepPathRel}}), 200, 500},
        {"pathRel as encoded never matches", object({{"fail", "status500"}, {"forPathRel", kDeep.pathRelField}}), 200, 200},
        {"id and pathRel of two files", object({{"fail", "status500"}, {"forId", kTop.id}, {"forPathRel", kDeepPathRel}}),
         200, 200},
    };
    const TestServerProcess server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting before each case clears the previous plan and its stored blocks, so each lenOf
        // starts from zero.
        ASSERT_EQ(HttpAnswer::exchange(server.port(), "POST", "/reset").status, 200);
        control(server, c.plan);

        EXPECT_EQ(postBlock(server, kTop, 1).status, c.topStatus);
        EXPECT_EQ(postBlock(server, kDeep, 1).status, c.deepStatus);
        // One stored block is 4 bytes; a failed post leaves 0.
        EXPECT_EQ(lenOf(server, kTop.id), c.topStatus == 200 ? kBlockSize : 0) << "a failed block is not stored";
        EXPECT_EQ(lenOf(server, kDeep.id), c.deepStatus == 200 ? kBlockSize : 0) << "a failed block is not stored";
        // "times" (1) was used by the one block that failed: the same blocks pass now.
        EXPECT_EQ(postBlock(server, kTop, 1).status, 200);
        EXPECT_EQ(postBlock(server, kDeep, 1).status, 200);
    }
}

TEST(TestServerFolderTest, RefusesAFileFilterThatIsNotText) {
    const TestServerProcess server;
    for (const char* member : {"forId", "forPathRel"}) {
        SCOPED_TRACE(member);
        Json::Value plan = object({{"fail", "status500"}});
        // A number where text is expected.
        plan[member] = 5;
        EXPECT_EQ(HttpAnswer::exchange(server.port(), "POST", "/control", {}, jsonText(plan)).status, 400);
        EXPECT_EQ(postBlock(server, kTop, 1).status, 200) << "a refused plan plans nothing";
    }
}

// The throttle applies to every connection's request body on its own: bodies read side by side
// each take at least their length divided by the rate.
TEST(TestServerFolderTest, ThrottleHoldsOnEachOfSeveralConnections) {
    // A body of half the rate (32768 bytes) should take at least 0.5 s to read, which is the 500
    // ms bound checked below.
    constexpr std::uint64_t kRate = 64 * 1024;
    const std::string body(kRate / 2, 'x');
    const TestServerProcess server;
    control(server, object({{"throttle", Json::UInt64(kRate)}}));

    // Each thread writes only its own slot of took and status, and the joins come before any read,
    // so no lock is needed.
    std::vector<std::chrono::steady_clock::duration> took(3);
    std::vector<int> status(took.size(), 0);
    std::vector<std::thread> posts;
    for (std::size_t i = 0; i < took.size(); ++i)
        posts.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            try {
                status[i] = HttpAnswer::exchange(server.port(), "POST", "/sink", {}, body).status;
            } catch (const std::exception&) {
                // No answer: status stays 0.
            }
            // Timed even when the exchange threw, so a missing answer still records a duration.
            took[i] = std::chrono::steady_clock::now() - start;
        });
    for (std::thread& post : posts)
        post.join();
    for (std::size_t i = 0; i < took.size(); ++i) {
        EXPECT_EQ(status[i], 200);
        EXPECT_GE(took[i], std::chrono::milliseconds(500)) << "connection " << i;
    }
}

}  // namespace
