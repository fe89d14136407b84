#include "core/util/LogText.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(LogText, KeepsOneBoundedPrintableLine)
{
    struct Case {
        std::string text;
        std::size_t max;
        std::string logged;
    };
    const Case cases[] = {
        {"down_file", 64, "down_file"},
        {"", 64, ""},
        {"a\r\nb\tc\x7f", 64, "a\\x0D\\x0Ab\\x09c\\x7F"},
        {std::string("nul\0end", 7), 64, "nul\\x00end"},
        {"Caf\xC3\xA9", 64, "Caf\\xC3\\xA9"},
        {"abcdefgh", 4, "abcd...(8 bytes)"},
        {std::string(1048576, 'k'), 8, "kkkkkkkk...(1048576 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(LogText::clip(c.text, c.max), c.logged);
    }
    EXPECT_EQ(LogText::clip(std::string(1000, 'x')).size(), LogText::kDefaultMax + std::string("...(1000 bytes)").size());
}

}  // namespace
