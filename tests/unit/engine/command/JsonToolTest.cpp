/*
 * Checks JsonTool's helpers. toInt64 converts any JSON value to int64 leniently. loadText and
 * loadFile parse JSON that may hold comments and return false on any failure. toString writes a
 * compact, key-sorted form that ends in a line feed.
 */
#include "engine/command/JsonTool.h"

#include <cstdint>
#include <limits>
#include <map>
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

// Each case is the JSON text of one value and what toInt64 gives for it.
struct NumberCase {
    std::string json;
    std::int64_t int64;
};

TEST(JsonTool, NumberReader)
{
    // toInt64 gives 0 for null, booleans, arrays, objects, non-integral numbers and numbers beyond
    // int64. A string is read for its leading digits, so "123abc" gives 123.
    const NumberCase cases[] = {
        {"null", 0},
        {"true", 0},
        {"false", 0},
        {"42", 42},
        {"-7", -7},
        {"5.0", 5},
        {"5.5", 0},
        {"4294967296", 4294967296LL},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"18446744073709551615", 0},
        {"1e30", 0},
        {"\"123\"", 123},
        {"\"123abc\"", 123},
        {"\"-12\"", -12},
        {"[1]", 0},
        {"{\"a\":1}", 0},
    };
    for (const NumberCase& c : cases) {
        // Wrapping the value in brackets lets a bare scalar such as 42 be parsed as the first
        // array element.
        const Json::Value v = parsed("[" + c.json + "]")[0];
        EXPECT_EQ(JsonTool::toInt64(v), c.int64) << c.json;
    }
}

TEST(JsonTool, LenientStringReading)
{
    struct Case {
        std::string text;
        std::int64_t int64;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"x12", 0},
        {"4294967297", 4294967297LL},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    // A string with no leading digits gives 0. A digit string beyond int64 saturates to the
    // maximum, unlike the number 18446744073709551615, which gives 0.
    for (const Case& c : cases) {
        EXPECT_EQ(JsonTool::toInt64(Json::Value(c.text)), c.int64) << c.text;
    }
}

TEST(JsonTool, LoadText)
{
    Json::Value v;
    EXPECT_FALSE(JsonTool::loadText("", v));
    EXPECT_FALSE(JsonTool::loadText("{\"a\":", v));
    ASSERT_TRUE(JsonTool::loadText("// comment\n{\"a\": /* inline */ 1}", v));
    EXPECT_EQ(v["a"].asInt(), 1);
}

TEST(JsonTool, LoadFile)
{
    testsupport::ScratchDir dir;
    Json::Value v;
    EXPECT_FALSE(JsonTool::loadFile(dir.file("missing.json"), v));
    EXPECT_FALSE(JsonTool::loadFile(dir.write("bad.json", "{oops"), v));
    // A directory path is refused as well.
    EXPECT_FALSE(JsonTool::loadFile(dir.path(), v));
    // Refused without waiting for a writer.
    const std::string fifo = dir.file("fifo.json");
    // A named pipe would block a plain read until a writer opens it.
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
    // Map values are written as JSON strings, so the inner quotes gain backslashes.
    EXPECT_EQ(JsonTool::toString(headers), "{\"a\":\"1 \\\"q\\\"\",\"b\":\"2\"}\n");
    EXPECT_EQ(JsonTool::toString(std::map<std::string, std::string>()), "{}\n");
}

}  // namespace
