#include "engine/CompactJson.h"

#include <algorithm>
#include <charconv>

namespace {

// Printable ASCII other than the quote and the backslash goes out as it is.
bool plainByte(char c)
{
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

}  // namespace

void CompactJson::appendQuoted(std::string& out, std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), plainByte)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Escapes and the writer's reading of bytes beyond ASCII: the writer's own.
    appendValue(out, Json::Value(text.data(), text.data() + text.size()));
}

void CompactJson::appendInt(std::string& out, std::int64_t value)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, end.ptr);
}

void CompactJson::appendValue(std::string& out, const Json::Value& value)
{
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    out += writer.write(value);
}
