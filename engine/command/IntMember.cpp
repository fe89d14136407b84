/*
 * Reads one integer member in two steps: parse() turns a JSON number, or a plain decimal string
 * where allowed, into an int64, and read() then sorts it into absent, wrong kind, below, above or
 * inside the range. bounded() later turns that state into a usable value or an exception.
 */
#include "engine/command/IntMember.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Digits with an optional leading '-' and nothing else.
bool plainDecimal(const std::string& text)
{
    // A leading '-' is skipped before the digit check, so "-12" passes while "+12", " 12" and
    // "0x1" fail.
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    // Rejects the empty string and a lone "-".
    if (first == text.size()) return false;
    for (std::size_t i = first; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

std::optional<std::int64_t> parseDecimal(const std::string& text)
{
    if (!plainDecimal(text)) return std::nullopt;
    // errno is cleared first because strtoll sets it only on failure; "9223372036854775808" sets
    // ERANGE and counts as a wrong kind.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> IntMember::parse(const Json::Value& v, Text text)
{
    // Under Text::Refused a string is of a wrong kind even when it holds only digits.
    if (v.isString()) return text == Text::Decimal ? parseDecimal(v.asString()) : std::nullopt;
    // isInt64 holds for integral numbers that fit, never for null, booleans or containers.
    if (!v.isInt64()) return std::nullopt;
    return v.asInt64();
}

IntMember IntMember::read(const Json::Value& object, const char* key, std::int64_t min, std::int64_t max,
                          Text text)
{
    if (object.isNull() || (object.isObject() && !object.isMember(key)))
        return IntMember(key, State::Absent, 0, min, max);
    // A non-null value that is not an object ends up here with nothing parsed, which makes the
    // member of a wrong kind.
    const std::optional<std::int64_t> parsed = object.isObject() ? parse(object[key], text) : std::nullopt;
    if (!parsed) return IntMember(key, State::WrongKind, 0, min, max);
    const std::int64_t value = *parsed;
    // E.g. in the range [1, 10] a value of 0 gives TooSmall and keeps 0 as its value, while
    // bounded() returns 1.
    if (value < min) return IntMember(key, State::TooSmall, value, min, max);
    if (value > max) return IntMember(key, State::TooLarge, value, min, max);
    return IntMember(key, State::Value, value, min, max);
}

std::int64_t IntMember::bounded(std::int64_t fallback) const
{
    switch (m_state) {
    case State::Absent: return fallback;
    case State::TooSmall: return m_min;
    case State::TooLarge: return m_max;
    case State::Value: return m_value;
    // A wrong kind leaves the switch and reaches the throw below.
    case State::WrongKind: break;
    }
    throw std::invalid_argument("\"" + m_key + "\" is not an integer");
}
