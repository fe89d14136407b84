#include "core/util/StringTool.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(StringTool, FormatPathDeletesForbiddenSequences)
{
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a b?.txt", "ab.txt"},
        {"~$tmp.doc", "tmp.doc"},
        {"a<b>|c", "abc"},
        {"/home/u/My Files/x y.bin", "/home/u/MyFiles/xy.bin"},
        {"\\ rx\\n", "x"},
        {"\xE6\x96\x87\xEF\xBC\x9F\xE4\xBB\xB6.txt", "\xE6\x96\x87\xE4\xBB\xB6.txt"},
        {"", ""},
        {"C:\\dir/*\"name\"\r\n", "C:\\dir/*\"name\"\r\n"},
        {"a\\rb\\nc\\t", "abc\\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(StringTool::formatPath(c.text), c.expected) << c.text;
}

}  // namespace
