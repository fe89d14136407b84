/*
 * Checks IntMember::read, which looks up one member of a parsed JSON object and sorts it into a
 * State against an inclusive range. The result is read through state(), value(), ok() and
 * bounded(). The Text argument decides whether a JSON string of decimal digits counts as a number.
 * Numbers must be exact integers that fit in int64.
 */
#include "engine/command/IntMember.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/command/JsonTool.h"

namespace {

using State = IntMember::State;
using Text = IntMember::Text;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Parses text into a JSON value. A parse failure is reported as a test failure that names the
// text, and the default-constructed value is still returned.
Json::Value object(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}

TEST(IntMember, ReadsEachKindOfMember)
{
    struct Case {
        const char* member;  // the JSON text of "n", or nullptr for no member
        Text text;
        State state;
        std::int64_t value;
    };
    // A number with a zero fraction, such as 1.0 or 1e3, reads as an integer, while 1.5 and 1e30
    // do not. Under Text::Decimal only digits with an optional leading minus are taken. A plus
    // sign, blanks, a fraction, an exponent, hex, an empty string and anything beyond int64 are
    // WrongKind.
    const Case cases[] = {
        {nullptr, Text::Decimal, State::Absent, 0},
        {"0", Text::Refused, State::Value, 0},
        {"42", Text::Refused, State::Value, 42},
        {"-7", Text::Refused, State::Value, -7},
        {"1.0", Text::Refused, State::Value, 1},
        {"1e3", Text::Refused, State::Value, 1000},
        {"9223372036854775807", Text::Refused, State::Value, kMax},
        {"-9223372036854775808", Text::Refused, State::Value, kMin},
        {"9223372036854775808", Text::Refused, State::WrongKind, 0},
        {"18446744073709551616", Text::Refused, State::WrongKind, 0},
        {"1e30", Text::Refused, State::WrongKind, 0},
        {"1.5", Text::Refused, State::WrongKind, 0},
        {"-0.5", Text::Refused, State::WrongKind, 0},
        {"null", Text::Decimal, State::WrongKind, 0},
        {"true", Text::Decimal, State::WrongKind, 0},
        {"false", Text::Decimal, State::WrongKind, 0},
        {"{}", Text::Decimal, State::WrongKind, 0},
        {"[1]", Text::Decimal, State::WrongKind, 0},
        {"\"12\"", Text::Refused, State::WrongKind, 0},
        {"\"12\"", Text::Decimal, State::Value, 12},
        {"\"-12\"", Text::Decimal, State::Value, -12},
        {"\"007\"", Text::Decimal, State::Value, 7},
        {"\"3221225472\"", Text::Decimal, State::Value, 3221225472LL},
        {"\"9223372036854775807\"", Text::Decimal, State::Value, kMax},
        {"\"9223372036854775808\"", Text::Decimal, State::WrongKind, 0},
        {"\"-9223372036854775809\"", Text::Decimal, State::WrongKind, 0},
        {"\"\"", Text::Decimal, State::WrongKind, 0},
        {"\"-\"", Text::Decimal, State::WrongKind, 0},
        {"\"12abc\"", Text::Decimal, State::WrongKind, 0},
        {"\" 12\"", Text::Decimal, State::WrongKind, 0},
        {"\"12 \"", Text::Decimal, State::WrongKind, 0},
        {"\"+12\"", Text::Decimal, State::WrongKind, 0},
        {"\"1.5\"", Text::Decimal, State::WrongKind, 0},
        {"\"1e3\"", Text::Decimal, State::WrongKind, 0},
        {"\"0x10\"", Text::Decimal, State::WrongKind, 0},
    };
    for (const Case& c : cases) {
        // A null member builds "{}", so the member is absent. Otherwise "42" becomes {"n":42}.
        const std::string text = c.member ? std::string("{\"n\":") + c.member + "}" : "{}";
        SCOPED_TRACE(text);
        // The full int64 range is passed, so no case can be TooSmall or TooLarge and only the
        // member's kind is tested.
        const IntMember m = IntMember::read(object(text), "n", kMin, kMax, c.text);
        EXPECT_EQ(m.state(), c.state);
        EXPECT_EQ(m.value(), c.value);
        // value() stays 0 whenever the state is not Value.
        EXPECT_EQ(m.ok(), c.state == State::Value);
    }
}

TEST(IntMember, RangeAndBoundedValues)
{
    struct Case {
        const char* object;
        State state;
        std::int64_t bounded;  // with range [1, 10] and fallback 3
    };
    const Case cases[] = {
        {R"({})", State::Absent, 3},
        {R"({"n":1})", State::Value, 1},
        {R"({"n":10})", State::Value, 10},
        {R"({"n":0})", State::TooSmall, 1},
        {R"({"n":-9223372036854775808})", State::TooSmall, 1},
        {R"({"n":11})", State::TooLarge, 10},
        {R"({"n":9223372036854775807})", State::TooLarge, 10},
        {"null", State::Absent, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        // A top-level null counts as Absent, not WrongKind, so bounded gives the fallback 3.
        // Values outside [1, 10] are clamped: 0 gives 1, and 11 gives 10.
        const IntMember m = IntMember::read(object(c.object), "n", 1, 10);
        EXPECT_EQ(m.state(), c.state);
        EXPECT_EQ(m.bounded(3), c.bounded);
    }
}

TEST(IntMember, WrongKindsThrowWhenBounded)
{
    // A string under the default Text, and a top-level value that is not an object, are WrongKind
    // too.
    for (const char* text : {R"({"n":1.5})", R"({"n":null})", R"({"n":"5"})", R"("not an object")", R"([1])"}) {
        SCOPED_TRACE(text);
        const IntMember m = IntMember::read(object(text), "n", 1, 10);
        EXPECT_EQ(m.state(), State::WrongKind);
        // A wrong kind has no clamped value, so bounded throws instead of returning the fallback.
        EXPECT_THROW(m.bounded(3), std::invalid_argument);
    }
}

}  // namespace
