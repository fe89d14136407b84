/*
 * Tests CryptoCalculator::calc, which hashes a file with the digest named by a string. It reports
 * through two signals: entProcess after each chunk, with the percent done, the bytes just read and
 * the running total, and entComplete once, with the digest text, when the whole file was hashed.
 * Digests are compared with md5sum and sha1sum output and with fixed values. Stopping and
 * shrinking the file end without a completion, and an empty file also returns false.
 * DataCrypto::create is checked directly on known inputs.
 */
#include "core/hash/CryptoCalculator.h"

#include <cstdio>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/hash/DataCrypto.h"
#include "tests/support/ScratchDir.h"

namespace {

const long long MiB = 1048576;

// The digest printed by a coreutils tool (md5sum, sha1sum), as an independent reference.
std::string toolDigest(const std::string& tool, const std::string& path)
{
    std::string out;
    // The tool prints the hex digest and then a space, so the text before the first space is kept.
    // If the command cannot start, the result is empty.
    FILE* pipe = ::popen((tool + " '" + path + "'").c_str(), "r");
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) ::pclose(pipe);
    return out.substr(0, out.find(' '));
}

// Holds calc's return value and every event it emitted, in order.
struct HashRun {
    bool result = false;
    std::vector<std::tuple<int, int, long long>> progress;
    std::vector<std::string> completions;
};

HashRun hashFile(const std::string& path, const std::string& tp, CryptoCalculator& calc)
{
    HashRun run;
    // The handlers capture run by reference, so they may only fire while this call is running.
    calc.entProcess.connect([&run](int p, int r, long long n) { run.progress.emplace_back(p, r, n); });
    calc.entComplete.connect([&run](std::string d) { run.completions.push_back(d); });
    run.result = calc.calc(path, tp);
    return run;
}

HashRun hashFile(const std::string& path, const std::string& tp = "md5")
{
    CryptoCalculator calc;
    return hashFile(path, tp, calc);
}

TEST(CryptoCalculator, ProgressPerMebibyteAndDigestMatchMd5sum)
{
    struct Case {
        long long size;
        std::size_t events;
        // There is one event per mebibyte read. 10 MiB + 1 gives 11 events, the last covering 1
        // byte, and 25 MiB + 4097 gives 26, ending on 4097.
        int lastRange;
    } cases[] = {
        {3, 1, 3},
        {10 * MiB, 10, static_cast<int>(MiB)},
        {10 * MiB + 1, 11, 1},
        {25 * MiB + 4097, 26, 4097},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir.writePattern("f" + std::to_string(c.size), static_cast<std::uint64_t>(c.size));
        const HashRun run = hashFile(path);
        EXPECT_TRUE(run.result);
        ASSERT_EQ(run.progress.size(), c.events);
        EXPECT_EQ(run.progress.back(), std::make_tuple(100, c.lastRange, c.size));
        long long prev = 0;
        for (const auto& [percent, range, readed] : run.progress) {
            EXPECT_EQ(readed, prev + range);
            // Percent is integer division that truncates, so it reaches 100 only when the total
            // equals the size.
            EXPECT_EQ(percent, static_cast<int>(readed * 100 / c.size));
            prev = readed;
        }
        ASSERT_EQ(run.completions.size(), 1u);
        EXPECT_EQ(run.completions[0], toolDigest("md5sum", path));
    }
}

TEST(CryptoCalculator, SmallerChunkAndBlockSizesAreRaisedToTheDefaults)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 3 * MiB);
    CryptoCalculator calc;
    // Both sizes are below the defaults and are raised, so 3 MiB still gives three events, not one
    // per 4096 bytes.
    calc.setChunkSize(4096);
    calc.setBlockSize(8192);
    const HashRun run = hashFile(path, "md5", calc);
    EXPECT_EQ(run.progress.size(), 3u);
    ASSERT_EQ(run.completions.size(), 1u);
    EXPECT_EQ(run.completions[0], toolDigest("md5sum", path));
}

TEST(CryptoCalculator, DigestIsChosenByName)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.write("abc", "abc");
    struct Case {
        const char* tp;
        std::string expected;
    } cases[] = {
        {"SHA1", toolDigest("sha1sum", path)},
        {"sha-1", toolDigest("md5sum", path)},
        {"md5", "900150983cd24fb0d6963f7d28e17f72"},
        {"Crc", "352441C2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tp);
        const HashRun run = hashFile(path, c.tp);
        ASSERT_EQ(run.completions.size(), 1u);
        EXPECT_EQ(run.completions[0], c.expected);
    }
}

TEST(CryptoCalculator, EmptyFileReturnsFalseWithoutEvents)
{
    testsupport::ScratchDir dir;
    const HashRun run = hashFile(dir.write("empty", ""));
    // An empty file returns false and emits nothing.
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_TRUE(run.completions.empty());
}

TEST(CryptoCalculator, StopEndsWithoutFurtherEventsOrCompletion)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 25 * MiB);
    auto stop = std::make_shared<std::atomic_bool>(false);
    CryptoCalculator calc;
    calc.setStoped(stop);
    calc.entProcess.connect([&stop](int, int, long long readed) {
        // Setting the flag during the 12th event ends calc before the next chunk. calc then
        // returns true, with 12 events and no completion.
        if (readed == 12 * MiB) *stop = true;
    });
    const HashRun run = hashFile(path, "md5", calc);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.progress.size(), 12u);
    EXPECT_TRUE(run.completions.empty());
}

TEST(CryptoCalculator, FileThatShrinksWhileHashedFailsWithoutCompletion)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 25 * MiB);
    CryptoCalculator calc;
    calc.entProcess.connect([&path](int, int, long long readed) {
        if (readed == MiB) {
            // After the first mebibyte the file is cut to 5 MiB. calc still returns true, but its
            // last total stays under 25 MiB and entComplete never fires.
            ASSERT_EQ(::truncate(path.c_str(), 5 * MiB), 0);
        }
    });
    const HashRun run = hashFile(path, "md5", calc);
    EXPECT_TRUE(run.result);
    EXPECT_LT(std::get<2>(run.progress.back()), 25 * MiB);
    EXPECT_TRUE(run.completions.empty());
}

TEST(DataCrypto, DigestsOfKnownInputs)
{
    // The CRC text has no padding, so an empty input gives "0".
    struct Case {
        const char* tp;
        std::string input;
        std::string expected;
    } cases[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"crc", "abc", "352441C2"},
        {"crc", "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tp + (" " + c.input));
        auto digest = DataCrypto::create(c.tp);
        digest->update(reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size());
        EXPECT_EQ(digest->toString(), c.expected);
    }
}

}  // namespace
