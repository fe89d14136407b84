#include "downloader/channel/InitSettings.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MarkdownTable.h"

namespace {

// The README lists every "init" setting as the table declares it.
TEST(InitSettings, TheReadmeListsEverySetting)
{
    std::vector<std::vector<std::string>> declared;
    for (const std::array<std::string, 4>& row : brannix::InitSettings::table().rows())
        declared.emplace_back(row.begin(), row.end());
    EXPECT_EQ(testsupport::markdownTable(README_PATH, "### brannix"), declared);
}

}  // namespace
