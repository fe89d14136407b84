/*
 * Checks the nginx helper. It starts nginx over a scratch root and requests a byte range with
 * extra headers through HttpAnswer, then checks both the partial answer and the access log entry
 * that NginxProcess parses. When nginx is missing the test fails instead of being skipped.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"
#include "tests/support/programs/NginxProcess.h"
#include "tests/support/programs/HttpAnswer.h"

namespace {

using testsupport::HttpAnswer;
using testsupport::NginxProcess;

TEST(NginxProcessTest, ServesARangeAndLogsItWithTheBlockHeaders) {
    ASSERT_TRUE(NginxProcess::available()) << "nginx is not installed; run scripts/setup.sh";
    const testsupport::ScratchDir root;
    // 36 characters; the inclusive range 5-14 covers 10 bytes, "fghijklmno", hence "bytes 5-14/36"
    // and bytesSent 10.
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The space in the name is requested as %20, and the log keeps the encoded target.
    root.write("block data.txt", text);
    const NginxProcess nginx(root.path());

    const HttpAnswer answer =
        HttpAnswer::exchange(nginx.port(), "GET", "/files/block%20data.txt",
                             {"Range: bytes=5-14", R"(id: 7f"3\a)", "blockIndex: 2", "pathSvr: d/e.bin"});
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.header("Content-Range"), "bytes 5-14/36");
    EXPECT_EQ(answer.body, text.substr(5, 10));

    // Waits until the log holds one entry, since nginx may write it after the answer arrives.
    const auto log = nginx.waitForAccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    const NginxProcess::AccessLogEntry& entry = log.front();
    EXPECT_EQ(entry.status, 206);
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.target, "/files/block%20data.txt");
    EXPECT_EQ(entry.range, "bytes=5-14");
    EXPECT_EQ(entry.bytesSent, 10u);
    const std::map<std::string, std::string> sent{{"id", R"(7f"3\a)"}, {"blockIndex", "2"}, {"pathSvr", "d/e.bin"}};
    EXPECT_EQ(entry.headers, sent);
}

}  // namespace
