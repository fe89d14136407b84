#pragma once

#include <cstdint>
#include <string>

// The bytes a ranged GET asks for, [first, last] of an item of `total` bytes, and the judgment
// of an answer's head against them, made before any byte of the body is taken.
class ExpectedRange {
public:
    ExpectedRange(std::int64_t first, std::int64_t last, std::int64_t total);

    // True when a 200 or 206 answer whose Content-Length and Content-Range headers have these
    // values (empty when absent) carries exactly the bytes asked for:
    // - 206: Content-Range "bytes first-last/T" with exactly the first and last byte asked, and a
    //   total T equal to the item's length (or "*", unknown);
    // - 200 (the server ignored the range): only when the range asked is the whole item;
    // - either: Content-Length, when present, is the length of the range.
    bool accepts(unsigned long status, const std::string& contentLength, const std::string& contentRange) const;

    std::int64_t length() const { return m_last - m_first + 1; }
    // True when the range asked is the whole item.
    bool wholeItem() const { return m_first == 0 && m_last == m_total - 1; }

private:
    bool rangeMatches(const std::string& contentRange) const;

    std::int64_t m_first;
    std::int64_t m_last;
    std::int64_t m_total;
};
