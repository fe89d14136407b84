// Fuzzes the judgment of a download answer's head: after a first line naming the range asked
// for, the input is split into header lines (each with its line feed, as libcurl hands them over)
// and fed to WebDowner's head handling. No transfer is made.
//
// Besides the sanitizers, it checks what must hold whatever a server sends:
// - no kept header text or header value holds a line feed, and no value a carriage return;
// - header names are found in any letter case;
// - a body is taken only from a 200 or 206 answer whose head says exactly what was asked for
//   (read again here, strictly, from the head that was judged), never after a length error;
// - a 200 or 206 answer that is refused with an expected range is refused as a length error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/WebDowner.h"

namespace {

struct Expected {
    std::int64_t first;
    std::int64_t last;
    std::int64_t total;
};

[[noreturn]] void fail(const char* what)
{
    __builtin_fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
}

void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number of digits only (leading zeros allowed) that fits 63 bits.
std::optional<std::int64_t> digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    return value;
}

// The status code of a status line: the digits after its first blank, 0 when there are none
// (or too many); nothing for a line that is no status line.
std::optional<unsigned long> statusOf(std::string_view line)
{
    if (line.substr(0, 5) != "HTTP/")
        return std::nullopt;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return 0UL;
    std::string_view code = line.substr(blank + 1);
    code = code.substr(0, code.find_first_not_of("0123456789"));
    return static_cast<unsigned long>(digits(code).value_or(0));
}

// The first value of header `name` in the judged head (lines end with CR), or nothing.
std::optional<std::string> headerOf(const std::string& head, const std::string& name)
{
    std::size_t start = 0;
    while (start < head.size()) {
        const std::size_t end = std::min(head.find('\r', start), head.size());
        const std::string_view line = std::string_view(head).substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && lower(line.substr(0, colon)) == name)
            return std::string(line.substr(colon + 1));
    }
    return std::nullopt;
}

// "bytes F-L/T" (unit in any case, blanks after the unit and around the value) naming exactly
// the range and total asked for; "*" as total means unknown.
bool rangeIsExact(const std::string& value, const Expected& e)
{
    std::string_view text = trim(value);
    if (lower(text.substr(0, 5)) != "bytes")
        return false;
    text.remove_prefix(5);
    if (text.empty() || (text.front() != ' ' && text.front() != '\t'))
        return false;
    text = trim(text);
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    const std::string_view total = text.substr(slash + 1);
    return digits(text.substr(0, dash)) == e.first && digits(text.substr(dash + 1, slash - dash - 1)) == e.last &&
           (total == "*" || digits(total) == e.total);
}

void checkTakenHead(const std::string& head, std::optional<unsigned long> status,
                    const std::optional<Expected>& expected)
{
    check(status == 200UL || status == 206UL, "a body was taken from an answer that is neither 200 nor 206");
    if (!expected)
        return;
    const auto length = headerOf(head, "content-length");
    check(!length || trim(*length).empty() || digits(trim(*length)) == expected->last - expected->first + 1,
          "a body was taken whose Content-Length is not the range's length");
    if (*status == 200)
        check(expected->first == 0 && expected->last == expected->total - 1,
              "a 200 answer was taken for a part of the item");
    else
        check(rangeIsExact(headerOf(head, "content-range").value_or(""), *expected),
              "a 206 answer was taken whose Content-Range is not the range asked for");
}

void checkValues(const WebDowner& downer)
{
    check(downer.getHeadRecv().find('\n') == std::string::npos, "kept header text holds a line feed");
    for (const char* name : {"content-length", "content-range", "content-disposition", "content-type"}) {
        const std::string value = downer.getHead(name);
        check(value.find_first_of("\r\n") == std::string::npos, "a header value holds CR or LF");
        std::string upper(name);
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        check(downer.getHead(upper) == value, "a header name depends on its letter case");
    }
}

// The expected range from the input's first line "first-last/total"; none unless it names a
// range of an item as a block asks for it (0 <= first <= last < total).
std::optional<Expected> expectedOf(std::string_view line)
{
    const std::size_t dash = line.find('-');
    const std::size_t slash = line.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = digits(line.substr(0, dash));
    const auto last = digits(line.substr(dash + 1, slash - dash - 1));
    const auto total = digits(line.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return Expected{*first, *last, *total};
}

}  // namespace

// Input: a first line "first-last/total" (anything else: no expected range), then the answer's
// header lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t firstEnd = std::min(input.find('\n'), input.size());
    const std::optional<Expected> expected = expectedOf(std::string_view(input).substr(0, firstEnd));
    const std::string text = input.substr(std::min(firstEnd + 1, input.size()));

    WebDowner downer;
    if (expected)
        downer.setExpectedRange(expected->first, expected->last, expected->total);
    // The status of the answer whose head was kept: a status line starts a new head until the
    // head is judged, so the last status line that became the whole kept text.
    std::optional<unsigned long> status;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1);
        const std::string line = text.substr(start, end - start + 1);
        start = end + 1;
        downer.recvHeadLine(line);
        std::string kept = line;
        kept.erase(std::remove(kept.begin(), kept.end(), '\n'), kept.end());
        if (!kept.empty() && kept.back() != '\r')
            kept += '\r';
        if (statusOf(kept) && downer.getHeadRecv() == kept)
            status = statusOf(kept);
    }
    const bool taken = downer.takesBody();
    checkValues(downer);
    if (taken) {
        check(!downer.contentLenError(), "a body was taken after a length error");
        checkTakenHead(downer.getHeadRecv(), status, expected);
    } else if (expected) {
        check(downer.contentLenError() == (status == 200UL || status == 206UL),
              "a 200 or 206 answer was refused other than as a length error");
    }

    // The lone parser on the raw text: nothing it keeps may hold a line end.
    WebDowner parsed;
    parsed.parseHeads(text);
    checkValues(parsed);
    return 0;
}
