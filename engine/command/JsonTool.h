#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/json.h>

// Small JSON helpers shared by both programs: lenient number reading, loading and compact writing.
class JsonTool {
public:
    // The integral value of a number that fits 64 bits, or the leading decimal digits of a string
    // (clamped at the 64-bit limits); 0 for null, bool, fractional or other values.
    static std::int64_t toInt64(const Json::Value& v);

    // Parses the file at `path` (comments allowed) into `root`; false when the file is missing,
    // is no regular file, cannot be read or does not parse.
    static bool loadFile(const std::string& path, Json::Value& root);
    // Parses `text` into `root`; false for an empty text or a parse failure.
    static bool loadText(const std::string& text, Json::Value& root);

    // Compact text of `v` with a trailing line feed.
    static std::string toString(const Json::Value& v);
    // The map as a JSON object of string members, as compact text with a trailing line feed.
    static std::string toString(const std::map<std::string, std::string>& values);
};
