#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <json/json.h>

// One integer member of a command, read and bounded before anything is built from it: absent,
// of a wrong kind, below or above the caller's range, or a value inside it.
//
// A JSON number counts when it is integral and fits 64 bits (1.0 and 1e3 do; 1.5, 1e30 and
// 2^64 do not). A string counts only where `Text::Decimal` allows it, and only as plain decimal
// digits with an optional leading '-', nothing before or after, fitting 64 bits. null, true,
// objects, arrays and every other text are of a wrong kind.
class IntMember {
public:
    enum class State { Absent, WrongKind, TooSmall, TooLarge, Value };
    enum class Text { Refused, Decimal };

    // Reads `key` of `object` against [min, max]. A null `object` has no members; any other
    // non-object makes the member of a wrong kind.
    static IntMember read(const Json::Value& object, const char* key, std::int64_t min, std::int64_t max,
                          Text text = Text::Refused);

    State state() const { return m_state; }
    bool ok() const { return m_state == State::Value; }
    // The value read (inside the range only when ok()); 0 when absent or of a wrong kind.
    std::int64_t value() const { return m_value; }
    // `fallback` when absent, the nearest bound when out of range, else the value. A wrong kind
    // throws std::invalid_argument naming the key, so the command fails before it applies anything.
    std::int64_t bounded(std::int64_t fallback) const;

private:
    // The 64-bit integer `v` stands for; nothing when it is of a wrong kind.
    static std::optional<std::int64_t> parse(const Json::Value& v, Text text);

    IntMember(const char* key, State state, std::int64_t value, std::int64_t min, std::int64_t max)
        : m_key(key), m_state(state), m_value(value), m_min(min), m_max(max)
    {
    }

    std::string m_key;
    State m_state;
    std::int64_t m_value;
    std::int64_t m_min;
    std::int64_t m_max;
};
