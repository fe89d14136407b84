/*
 * Checks AppConfig's limits, extension filter and range size. The file size, folder size, child
 * count and total count limits each report true only when a value goes above the limit, and the
 * filter is a comma list of extensions matched against file names.
 */
#include "uploader/channel/AppConfig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/OffsetBlockReader.h"

namespace {

using quorel::AppConfig;

// The limit itself passes and one more fails. setSizeLmtCustom overrides the built-in size limit,
// and -1 turns the check off.
TEST(QuorelAppConfig, SizeAndCountLimits)
{
    AppConfig cfg;
    const std::int64_t builtIn = cfg.m_sizeLimit;
    EXPECT_FALSE(cfg.fileSizeMax(builtIn));
    EXPECT_TRUE(cfg.fileSizeMax(builtIn + 1));
    cfg.setSizeLmtCustom(100);
    EXPECT_FALSE(cfg.fileSizeMax(100));
    EXPECT_TRUE(cfg.fileSizeMax(101));
    cfg.setSizeLmtCustom(-1);
    EXPECT_FALSE(cfg.fileSizeMax(101));

    EXPECT_FALSE(cfg.fdSizeMax(1LL << 50));
    cfg.m_fdSizeLimit = 10;
    EXPECT_FALSE(cfg.fdSizeMax(10));
    EXPECT_TRUE(cfg.fdSizeMax(11));

    EXPECT_FALSE(cfg.fdChildMax(1 << 30));
    cfg.m_fdChildLimit = 2;
    EXPECT_FALSE(cfg.fdChildMax(2));
    EXPECT_TRUE(cfg.fdChildMax(3));

    // The total count allows up to 2000000 by default. Setting m_childCount to 0 lifts that bound.
    EXPECT_FALSE(cfg.fdCountMax(2000000));
    EXPECT_TRUE(cfg.fdCountMax(2000001));
    cfg.m_childCount = 0;
    EXPECT_FALSE(cfg.fdCountMax(2000001));
}

// "*" gives no extensions at all, while "" gives one empty piece. getFilter returns the text
// exactly as it was set.
TEST(QuorelAppConfig, SetFilterSplitsAtCommasKeepingEmptyPieces)
{
    struct Case {
        const char* filter;
        std::vector<std::string> exts;
    } cases[] = {
        {"*", {}},
        {"jpg", {"jpg"}},
        {"a,,b", {"a", "", "b"}},
        {"jpg,", {"jpg", ""}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        AppConfig cfg;
        cfg.setFilter(c.filter);
        EXPECT_EQ(cfg.getFilter(), c.filter);
        EXPECT_EQ(cfg.getExts(), c.exts);
    }
}

// The test is a plain suffix test ignoring case, with no dot required: "a.xjpg" matches "jpg", but
// "jpg.txt" does not. The empty piece left by "jpg," matches every name.
TEST(QuorelAppConfig, EnableFileIsACaseInsensitiveSuffixTest)
{
    struct Case {
        const char* filter;
        const char* name;
        bool enabled;
    } cases[] = {
        {"*", "anything.bin", true},
        {"jpg,png", "a.jpg", true},
        {"jpg,png", "A.PNG", true},
        {"JPG", "a.jpg", true},
        {"jpg", "a.xjpg", true},
        {"jpg,png", "a.gif", false},
        {"jpg", "jpg.txt", false},
        {"jpg,", "a.gif", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.name);
        AppConfig cfg;
        cfg.setFilter(c.filter);
        EXPECT_EQ(cfg.enableFile(c.name), c.enabled);
    }
}

TEST(QuorelAppConfig, RangeSizeMustBeAPositiveMultipleOfThePageSize)
{
    // Only positive whole multiples of this granularity are stored. Any other value leaves the
    // range size at 1048576, so page + 16, 1000, 0 and -page all read back 1048576.
    const int page = Vantor::IO::OffsetBlockReader::GetAllocationGranularity();
    struct Case {
        int value;
        int stored;
    } cases[] = {
        {page * 3, page * 3}, {page, page}, {page + 16, 1048576}, {1000, 1048576}, {0, 1048576}, {-page, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        AppConfig cfg;
        cfg.setRangeSize(c.value);
        EXPECT_EQ(cfg.getRangeSize(), c.stored);
    }
}

}  // namespace
