#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <json/json.h>

// Appends compact JSON text to a string, byte for byte as Json::FastWriter writes the same
// values, without building a tree of values first. The caller writes the punctuation and the
// object members in name order, as the writer sorts them.
class CompactJson {
public:
    // `text` as a JSON string: quoted, with the writer's escapes (a name that is not valid UTF-8
    // comes out as the writer gives it).
    static void appendQuoted(std::string& out, std::string_view text);
    static void appendInt(std::string& out, std::int64_t value);
    // Any value, through the writer (for small parts).
    static void appendValue(std::string& out, const Json::Value& value);
};
