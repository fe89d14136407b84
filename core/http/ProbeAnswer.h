#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Reads what a one-byte probe's answer says about the item it asked for: its size from
// Content-Range or Content-Length, and the file name the server gives it in Content-Disposition,
// else the last element of the URL. Header values are taken exactly as received after the colon.
class ProbeAnswer {
public:
    // The size of the item: the total after the first '/' of `contentRange` when that header is
    // present ('bytes 0-0/12345' gives 12345, 'bytes */0' gives 0), else `contentLength`. Nothing
    // when the text taken is not a decimal number that fits 63 bits (blanks around it are
    // allowed), such as an unknown total 'bytes 0-0/*', or when neither header is present.
    static std::optional<std::int64_t> size(const std::string& contentRange, const std::string& contentLength);
    // True for a 416 answer whose non-empty Content-Range ends with "/0": an empty item.
    static bool isHead416(unsigned long status, const std::string& contentRange);
    // The server's name of the item, not yet cleaned for local use (it may hold separators, "..",
    // control bytes). From `disposition`: the first ';'-part holding "filename=" (and not
    // "filename*="), with every "filename=" and '"' removed, blanks kept; percent-decoded when
    // `contentType` ends with "utf-8" or the value announces "filename*=utf-8'" (any letter
    // case). Without such a part, the value of a "filename*=charset'lang'value" part,
    // percent-decoded. Without either, the URL's last element: everything after its last '/'.
    static std::string serverName(const std::string& contentType, const std::string& disposition, const std::string& url);

private:
    static std::optional<std::int64_t> decimal(const std::string& text);
    static std::optional<std::string> plainName(const std::string& disposition);
    static std::optional<std::string> extendedName(const std::string& disposition);
};
