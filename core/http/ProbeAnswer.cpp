/*
 * Static helpers that read a probe answer's headers. size takes the total from Content-Range, else
 * Content-Length, through a strict decimal reader. isHead416 spots the 416 answer that reports an
 * empty item. serverName picks a file name from Content-Disposition: first the plain filename=
 * parameter, then the extended filename*= one, and otherwise the URL's last element. Extended
 * names, and plain names flagged as UTF-8, are percent-decoded through Encoder.
 */
#include "core/http/ProbeAnswer.h"

#include <charconv>
#include <vector>

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include "core/encoding/Encoder.h"

namespace {

const std::string kPlain = "filename=";
const std::string kExtended = "filename*=";

std::vector<std::string> partsOf(const std::string& disposition)
{
    std::vector<std::string> parts;
    // Splits on every ';', so "a; filename=x" gives the parts "a" and " filename=x", the blank
    // kept.
    boost::algorithm::split(parts, disposition, [](char c) { return c == ';'; });
    return parts;
}

std::string percentDecoded(const std::string& text)
{
    return Encoder().url_decode(text);
}

}  // namespace

std::optional<std::int64_t> ProbeAnswer::size(const std::string& contentRange, const std::string& contentLength)
{
    // Without Content-Range, the answer's Content-Length is taken as the size; with neither header
    // there is nothing.
    if (contentRange.empty())
        return contentLength.empty() ? std::nullopt : decimal(contentLength);
    const std::size_t slash = contentRange.find('/');
    // A Content-Range without '/' carries no total, such as "bytes 0-0".
    if (slash == std::string::npos)
        return std::nullopt;
    // Blanks after the total are trimmed by decimal, so "bytes 0-0/12345 " still gives 12345.
    return decimal(contentRange.substr(slash + 1));
}

bool ProbeAnswer::isHead416(unsigned long status, const std::string& contentRange)
{
    return status == 416 && !contentRange.empty() && boost::algorithm::ends_with(contentRange, "/0");
}

std::string ProbeAnswer::serverName(const std::string& contentType, const std::string& disposition, const std::string& url)
{
    if (!disposition.empty()) {
        if (std::optional<std::string> name = plainName(disposition)) {
            // The UTF-8 test looks at the whole disposition, so a "filename*=utf-8'" part next to
            // the plain one also turns on decoding of the plain value.
            const bool utf8 = boost::algorithm::iends_with(contentType, "utf-8") ||
                              boost::algorithm::icontains(disposition, kExtended + "utf-8'");
            return utf8 ? percentDecoded(*name) : *name;
        }
        // Reached only when no plain part was found.
        if (std::optional<std::string> name = extendedName(disposition))
            return *name;
    }
    const std::size_t slash = url.rfind('/');
    // A URL without '/' is returned whole, and one ending in '/' gives an empty name. A query is
    // kept: ".../a.zip?x=1" gives "a.zip?x=1".
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Digits only, after and before optional blanks; a sign, a fraction or an overflow is no size.
std::optional<std::int64_t> ProbeAnswer::decimal(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    // Testing the first non-blank for a digit refuses a sign before from_chars, which would accept
    // '-'.
    if (first == std::string::npos || text[first] < '0' || text[first] > '9')
        return std::nullopt;
    std::int64_t value = 0;
    // end stops just after the last non-blank, so trailing blanks are excluded, and from_chars
    // must consume everything up to it.
    const char* end = text.data() + last + 1;
    const auto [stop, error] = std::from_chars(text.data() + first, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<std::string> ProbeAnswer::plainName(const std::string& disposition)
{
    for (std::string part : partsOf(disposition)) {
        // Both searches are case-sensitive, so "FileName=" is not found; a part holding
        // "filename*=" is left to extendedName.
        if (part.find(kPlain) == std::string::npos || part.find(kExtended) != std::string::npos)
            continue;
        // ' filename="a b.txt"' becomes ' a b.txt', with the leading blank kept.
        boost::algorithm::erase_all(part, kPlain);
        boost::algorithm::erase_all(part, "\"");
        return part;
    }
    return std::nullopt;
}

// RFC 5987 form: charset'language'percent-encoded-value.
std::optional<std::string> ProbeAnswer::extendedName(const std::string& disposition)
{
    for (const std::string& part : partsOf(disposition)) {
        // When the text is absent, ifind_first returns an empty range at end(), so `at` equals
        // part.size() and the part is skipped. The match ignores letter case, unlike plainName.
        const std::size_t at = boost::algorithm::ifind_first(part, kExtended).begin() - part.begin();
        if (at >= part.size())
            continue;
        const std::string value = part.substr(at + kExtended.size());
        const std::size_t quote = value.find('\'');
        // Two quotes are required. "UTF-8''a%20b.txt" leaves "a%20b.txt" after the second quote,
        // which decodes to "a b.txt"; the charset itself is not consulted.
        const std::size_t second = quote == std::string::npos ? quote : value.find('\'', quote + 1);
        if (second == std::string::npos)
            continue;
        std::string encoded = value.substr(second + 1);
        boost::algorithm::erase_all(encoded, "\"");
        return percentDecoded(encoded);
    }
    return std::nullopt;
}
