#include "core/hash/PrefixDigest.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"

namespace {

const std::int64_t kPart = 1 << 20;

// The digest md5sum prints, as an independent reference.
std::string md5sum(const std::string& path)
{
    std::string out;
    FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) ::pclose(pipe);
    return out.substr(0, out.find(' '));
}

TEST(PrefixDigestTest, RangesLandingInAnyOrderGiveTheWholeFilesDigest)
{
    testsupport::ScratchDir dir;
    const std::int64_t length = 5 * kPart + 123;
    const std::string path = dir.writePattern("file.bin", static_cast<std::uint64_t>(length));
    PrefixDigest digest(path, length);
    // Out of order, overlapping, one range twice; the last range is the short one.
    for (const std::int64_t part : {3, 1, 5, 1, 0, 4, 2}) digest.markDone(part * kPart, std::min(kPart, length - part * kPart));
    EXPECT_EQ(digest.finish(), md5sum(path));
}

TEST(PrefixDigestTest, ARestartForgetsWhatWasHashedOfTheOldContent)
{
    testsupport::ScratchDir dir;
    const std::int64_t length = 3 * kPart;
    const std::string path = dir.writePattern("file.bin", static_cast<std::uint64_t>(length), 1);
    PrefixDigest digest(path, length);
    digest.markDone(0, 2 * kPart);
    // The new content is written over the old one in place, as blocks fetched again are.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file << testsupport::patternBytes(0, static_cast<std::size_t>(length), 2);
    file.close();
    digest.restart();
    digest.markDone(kPart, 2 * kPart);
    digest.markDone(0, kPart);
    EXPECT_EQ(digest.finish(), md5sum(path));
}

TEST(PrefixDigestTest, AFileShorterThanItsLengthHasNoDigest)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("short.bin", 1000);
    PrefixDigest digest(path, 2000);
    digest.markDone(0, 2000);
    EXPECT_EQ(digest.finish(), std::nullopt);
}

}  // namespace
