/*
 * Checks how AppConfig shortens file and folder names under a NameLimit and how its setters bound
 * the thread count and block size. Each case builds a fresh config with only the name limit set
 * and compares the generated name with one built from the same hash helpers, so the expectations
 * follow the encoder's output rather than fixed digests.
 */
#include "downloader/channel/AppConfig.h"

#include <string>

#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"
#include "core/io/OffsetBlockReader.h"

namespace {

using brannix::AppConfig;
using brannix::NameLimit;

// The fields of a NameLimit, in its order.
struct Limit {
    int fileLen;
    int folderLen;
    const char* hash;
    int hashLen;
};

// NameLimit is aggregate-initialised in field order, which Limit mirrors.
AppConfig withNameLimit(const Limit& limit)
{
    AppConfig cfg;
    cfg.m_nameLimit = NameLimit{limit.fileLen, limit.folderLen, limit.hash, limit.hashLen};
    return cfg;
}

std::string md5Head(const std::string& name, std::size_t count)
{
    return Encoder().md5(name, false).substr(0, count);
}

std::string crcHead(const std::string& name, std::size_t count)
{
    return Encoder().crc(name).substr(0, count);
}

// Ten three-byte characters.
const std::string kTenWide = "一二三四五六七八九十";

TEST(BrannixAppConfig, GenFileName)
{
    // A stem longer than fileLen is cut to fileLen characters and followed by the first hashLen
    // characters of the hash of the whole name, then the last extension: "abcdefgh.txt" with 5 and
    // md5 gives "abcde", four hash characters, ".txt". Names that fit, a zero fileLen and an empty
    // name stay unchanged; the hash name is matched without regard to case; hashLen 100 keeps only
    // the 32 characters of an md5 text; with no hash, "abcdefgh.tar.gz" keeps only ".gz".
    struct Case {
        Limit limit;
        std::string name;
        std::string expected;
    } cases[] = {
        {{5, 0, "md5", 4}, "abcdefgh.txt", "abcde" + md5Head("abcdefgh.txt", 4) + ".txt"},
        {{5, 0, "MD5", 4}, "abcdefgh.txt", "abcde" + md5Head("abcdefgh.txt", 4) + ".txt"},
        {{5, 0, "md5", 4}, "abc.txt", "abc.txt"},
        {{5, 0, "md5", 4}, "abcde.txt", "abcde.txt"},
        {{5, 0, "md5", 4}, "", ""},
        {{5, 0, "crc", 6}, "abcdefgh", "abcde" + crcHead("abcdefgh", 6)},
        {{5, 0, "", 4}, "abcdefgh.tar.gz", "abcde.gz"},
        {{5, 0, "md5", 100}, "abcdefgh.txt", "abcde" + md5Head("abcdefgh.txt", 32) + ".txt"},
        {{0, 0, "md5", 4}, "abcdefgh.txt", "abcdefgh.txt"},
        // The cleaned stem decides: blanks do not count.
        {{5, 0, "md5", 4}, "a b c d e.txt", "a b c d e.txt"},
        // Counted in bytes (30 > 20), cut in characters (all ten kept).
        {{20, 0, "md5", 4}, kTenWide + ".txt", kTenWide + md5Head(kTenWide + ".txt", 4) + ".txt"},
        {{3, 0, "md5", 4}, kTenWide + ".txt", "一二三" + md5Head(kTenWide + ".txt", 4) + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withNameLimit(c.limit).genFileName(c.name), c.expected);
    }
}

TEST(BrannixAppConfig, GenFolderName)
{
    // Folder names lose blanks and characters such as '?' and get the hash of the original name
    // even when folderLen is 0: "my photos" with crc and 6 gives "myphotos" plus six characters of
    // the crc of "my photos". folderLen 3 cuts "photos" to "pho"; an empty name stays empty.
    struct Case {
        Limit limit;
        std::string name;
        std::string expected;
    } cases[] = {
        {{0, 0, "crc", 6}, "photos", "photos" + crcHead("photos", 6)},
        {{0, 0, "crc", 6}, "my photos", "myphotos" + crcHead("my photos", 6)},
        {{0, 3, "md5", 4}, "photos", "pho" + md5Head("photos", 4)},
        {{0, 3, "", 4}, kTenWide, "一二三"},
        {{0, 0, "", 4}, "a?b", "ab"},
        {{0, 0, "crc", 6}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withNameLimit(c.limit).genFolderName(c.name), c.expected);
    }
}

TEST(BrannixAppConfig, FnameLimitCutsTheStemInCharacters)
{
    // fnameLimit cuts only the stem, in characters, and adds no hash: 2 keeps "一二" of the ten wide
    // characters before ".bin".
    struct Case {
        int fileLen;
        std::string name;
        std::string expected;
    } cases[] = {
        {0, "abcdefgh.txt", "abcdefgh.txt"},
        {3, "abcdefgh.txt", "abc.txt"},
        {3, "abcdefgh", "abc"},
        {3, "ab.txt", "ab.txt"},
        {2, kTenWide + ".bin", "一二.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withNameLimit({c.fileLen, 0, "", 4}).fnameLimit(c.name), c.expected);
    }
}

TEST(BrannixAppConfig, LimitsAndSetters)
{
    AppConfig cfg;
    // A size equal to m_sizeLimit is not over the maximum; one byte more is.
    EXPECT_FALSE(cfg.fileSizeMax(cfg.m_sizeLimit));
    EXPECT_TRUE(cfg.fileSizeMax(cfg.m_sizeLimit + 1));

    cfg.setThreadCount(3);
    EXPECT_EQ(cfg.getThreadCount(), 3);
    // A thread count above 5 is held at 5.
    cfg.setThreadCount(6);
    EXPECT_EQ(cfg.getThreadCount(), 5);

    const int page = Vantor::IO::OffsetBlockReader::GetAllocationGranularity();
    cfg.setFilePart(page * 2);
    EXPECT_EQ(cfg.getFilePart(), page * 2);
    // page + 16 is not a multiple of the allocation granularity and comes back as 1048576.
    cfg.setFilePart(page + 16);
    EXPECT_EQ(cfg.getFilePart(), 1048576);
}

}  // namespace
