/*
 * Judges the head of an answer to a ranged GET against the range asked for. accepts first checks
 * any Content-Length against the range's length. It then takes a 200 only when the range is the
 * whole item, and a 206 only when rangeMatches finds a Content-Range naming exactly the bytes
 * asked. Two helpers trim blanks and read a whole decimal number, so blanks around a header value
 * are allowed but signs, fractions and trailing text are not.
 */
#include "core/http/ExpectedRange.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>

namespace {

constexpr char kBlanks[] = " \t";
constexpr unsigned long kHttpOk = 200;
constexpr unsigned long kHttpPartial = 206;

// An empty or all-blank text gives an empty view; otherwise the view runs from the first to the
// last non-blank character, so " 12\t" gives "12".
std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The decimal number made of all of `text` (digits only); nothing otherwise.
std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    // The leading-digit test refuses a sign before from_chars sees it; an overflow or trailing
    // text then shows as an error or a short end, and both give nothing.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

ExpectedRange::ExpectedRange(std::int64_t first, std::int64_t last, std::int64_t total)
    : m_first(first), m_last(last), m_total(total)
{
}

bool ExpectedRange::accepts(unsigned long status, const std::string& contentLength, const std::string& contentRange) const
{
    const std::string_view announced = trimmed(contentLength);
    // A Content-Length that is present but not a number gives nothing, which never equals
    // length(), so the answer is refused; asking bytes 100-199 needs "100".
    if (!announced.empty() && wholeNumber(announced) != length())
        return false;
    if (status == kHttpOk)
        return wholeItem();
    // Any other status, such as 416 or a redirect, is refused.
    return status == kHttpPartial && rangeMatches(contentRange);
}

// "bytes first-last/total": the unit in any letter case, blanks after it, numbers only.
bool ExpectedRange::rangeMatches(const std::string& contentRange) const
{
    std::string_view value = trimmed(contentRange);
    constexpr std::string_view unit = "bytes";
    if (!boost::istarts_with(value, unit))
        return false;
    value.remove_prefix(unit.size());
    const std::size_t numbers = value.find_first_not_of(kBlanks);
    // Zero means no blank followed the unit, as in "bytesX"; npos means nothing followed it. Both
    // are refused.
    if (numbers == 0 || numbers == std::string_view::npos)
        return false;
    value.remove_prefix(numbers);
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    // A slash before the dash would make the middle length below wrap around, so that order is
    // refused.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    const std::string_view total = value.substr(slash + 1);
    return wholeNumber(value.substr(0, dash)) == m_first &&
           wholeNumber(value.substr(dash + 1, slash - dash - 1)) == m_last &&
           (total == "*" || wholeNumber(total) == m_total);
}
