/*
 * Tests JsonTool's three integer readers, its parsing of text and files with comments allowed, and
 * its compact, key-sorted output that ends in a line feed. NumberCase rows give, per JSON input,
 * what toInt64, toInt32 and toInt32Checked return, and parsed fails the test when text does not
 * parse.
 */
#include "shell/JsonTool.h"

#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/ScratchDir.h"

namespace {

Json::Value parsed(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}

// Each case is the JSON text of one value and what the three readers give for it.
struct NumberCase {
    std::string json;
    std::int64_t int64;
    std::int32_t int32;
    std::int32_t int32Checked;
};

TEST(JsonTool, NumberReaders)
{
    // Examples from the table: 5.0 reads as 5 but 5.5 gives 0, values beyond int32 give 0 from
    // both int32 readers, 2^64−1 and 1e30 give 0 everywhere, and a string's leading digits are
    // read.
    const NumberCase cases[] = {
        {"null", 0, 0, 0},
        {"true", 0, 0, 0},
        {"false", 0, 0, 0},
        {"42", 42, 42, 42},
        {"-7", -7, -7, -7},
        {"5.0", 5, 5, 5},
        {"5.5", 0, 0, 0},
        {"4294967296", 4294967296LL, 0, 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 0, 0},
        {"18446744073709551615", 0, 0, 0},
        {"1e30", 0, 0, 0},
        {"\"123\"", 123, 123, 123},
        {"\"123abc\"", 123, 123, 123},
        {"\"-12\"", -12, -12, -12},
        {"[1]", 0, 0, 0},
        {"{\"a\":1}", 0, 0, 0},
    };
    for (const NumberCase& c : cases) {
        // Wrapping the value in an array lets scalars such as "null" or "42" be parsed as a
        // document.
        const Json::Value v = parsed("[" + c.json + "]")[0];
        EXPECT_EQ(JsonTool::toInt64(v), c.int64) << c.json;
        EXPECT_EQ(JsonTool::toInt32(v), c.int32) << c.json;
        EXPECT_EQ(JsonTool::toInt32Checked(v), c.int32Checked) << c.json;
    }
}

TEST(JsonTool, LenientStringReading)
{
    struct Case {
        std::string text;
        std::int64_t int64;
        std::int32_t int32;
    } cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"x12", 0, 0},
        {"4294967297", 4294967297LL, 1},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonTool::toInt64(Json::Value(c.text)), c.int64) << c.text;
        EXPECT_EQ(JsonTool::toInt32(Json::Value(c.text)), c.int32) << c.text;
    }
}

TEST(JsonTool, CheckedStringReadingThrows)
{
    EXPECT_THROW(JsonTool::toInt32Checked(Json::Value("")), std::invalid_argument);
    EXPECT_THROW(JsonTool::toInt32Checked(Json::Value("abc")), std::invalid_argument);
    // The checked reader throws instead: invalid_argument without digits, out_of_range from
    // 2147483648, one past INT32_MAX.
    EXPECT_THROW(JsonTool::toInt32Checked(Json::Value("2147483648")), std::out_of_range);
    EXPECT_THROW(JsonTool::toInt32Checked(Json::Value("99999999999999999999")), std::out_of_range);
    EXPECT_EQ(JsonTool::toInt32Checked(Json::Value("2147483647")), 2147483647);
}

TEST(JsonTool, LoadText)
{
    Json::Value v;
    EXPECT_FALSE(JsonTool::loadText("", v));
    EXPECT_FALSE(JsonTool::loadText("{\"a\":", v));
    // Both line and block comments are accepted.
    ASSERT_TRUE(JsonTool::loadText("// comment\n{\"a\": /* inline */ 1}", v));
    EXPECT_EQ(v["a"].asInt(), 1);
}

TEST(JsonTool, LoadFile)
{
    testsupport::ScratchDir dir;
    Json::Value v;
    EXPECT_FALSE(JsonTool::loadFile(dir.file("missing.json"), v));
    EXPECT_FALSE(JsonTool::loadFile(dir.write("bad.json", "{oops"), v));
    // A directory is refused.
    EXPECT_FALSE(JsonTool::loadFile(dir.path(), v));
    // Refused without waiting for a writer.
    const std::string fifo = dir.file("fifo.json");
    // mkfifo makes a named pipe with no writer; loadFile must return false rather than wait on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(JsonTool::loadFile(fifo, v));
    ASSERT_TRUE(JsonTool::loadFile(dir.write("good.json", "{\"id\":\"x\", // note\n\"n\":2}"), v));
    EXPECT_EQ(v["id"].asString(), "x");
    EXPECT_EQ(v["n"].asInt(), 2);
}

TEST(JsonTool, ToStringIsCompactSortedWithLineFeed)
{
    const Json::Value v = parsed("{\"name\": \"post_process\", \"id\": \"a\", \"len\": 5, \"ok\": true}");
    EXPECT_EQ(JsonTool::toString(v), "{\"id\":\"a\",\"len\":5,\"name\":\"post_process\",\"ok\":true}\n");
    const std::map<std::string, std::string> headers = {{"b", "2"}, {"a", "1 \"q\""}};
    // A string map is written as an object with keys sorted and inner quotes escaped.
    EXPECT_EQ(JsonTool::toString(headers), "{\"a\":\"1 \\\"q\\\"\",\"b\":\"2\"}\n");
    // An empty map still gives "{}" with its line feed.
    EXPECT_EQ(JsonTool::toString(std::map<std::string, std::string>()), "{}\n");
}

}  // namespace
