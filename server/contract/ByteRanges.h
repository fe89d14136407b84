#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace contract {

// The byte ranges of a file written so far, merged: what a server holds of an upload whose
// blocks may come in any order.
class ByteRanges {
public:
    using Span = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)

    // Adds [start, end); an empty range changes nothing.
    void add(std::uint64_t start, std::uint64_t end);
    // The number of bytes held contiguously from offset 0.
    std::uint64_t contiguousLength() const;
    // The merged ranges in offset order.
    std::vector<Span> spans() const;

private:
    std::map<std::uint64_t, std::uint64_t> m_ranges;  // start -> end, merged
};

}  // namespace contract
