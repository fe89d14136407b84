/*
 * Reads the optional "md5" member of an item, keeping only a 32-digit hex string, lower-cased.
 */
#include "downloader/jobs/ItemDigest.h"

#include <algorithm>
#include <cctype>

namespace brannix {

namespace {

constexpr std::size_t kMd5HexDigits = 32;

}  // namespace

std::optional<std::string> ItemDigest::read(const Json::Value& item)
{
    // On a const object, a missing key reads as null, so an absent member and an explicit null
    // both give the empty string.
    const Json::Value& value = item.isObject() ? item["md5"] : Json::Value::nullSingleton();
    if (value.isNull()) return std::string();
    if (!value.isString()) return std::nullopt;
    std::string md5 = value.asString();
    // The unsigned char parameter keeps std::isxdigit defined for bytes above 127.
    const bool hex = std::all_of(md5.begin(), md5.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    // For example, "ABC…" with 32 hex digits passes and is lower-cased; 31 digits, or any 'g',
    // gives nullopt.
    if (md5.size() != kMd5HexDigits || !hex) return std::nullopt;
    std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return md5;
}

}  // namespace brannix
