/*
 * Keeps the written ranges as disjoint, non-touching entries in a map from start to end. add folds
 * any overlapping or adjacent entries into one, so contiguousLength only has to look at the first
 * entry.
 */
#include "server/contract/ByteRanges.h"

#include <algorithm>
#include <iterator>

namespace contract {

void ByteRanges::add(std::uint64_t start, std::uint64_t end) {
    if (start >= end)
        return;
    auto next = m_ranges.upper_bound(start);
    if (next != m_ranges.begin()) {
        auto previous = std::prev(next);
        // Ranges that only touch are merged too: [0,10) followed by [10,20) becomes [0,20).
        if (previous->second >= start) {
            start = previous->first;
            end = std::max(end, previous->second);
            m_ranges.erase(previous);
        }
    }
    while (next != m_ranges.end() && next->first <= end) {
        end = std::max(end, next->second);
        next = m_ranges.erase(next);
    }
    m_ranges[start] = end;
}

std::uint64_t ByteRanges::contiguousLength() const {
    return m_ranges.empty() || m_ranges.begin()->first != 0 ? 0 : m_ranges.begin()->second;
}

std::vector<ByteRanges::Span> ByteRanges::spans() const {
    return {m_ranges.begin(), m_ranges.end()};
}

}  // namespace contract
