#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A request body made of byte ranges that are sent one after the other without being joined
// first: texts the body owns, and borrowed ranges (a caller's buffer) that must outlive the
// request. Borrowed bytes are copied through MappedMemory, so that a borrowed range of a mapped
// file that shrank fails the copy instead of raising SIGBUS.
class BodyPieces {
public:
    void addText(std::string text);
    void addBorrowed(const char* data, std::size_t len);

    std::int64_t size() const { return m_size; }
    // Copies the `n` bytes at body offset `offset` into `dst`; false when they reach past the
    // body or a borrowed range is no longer backed by its file.
    bool copy(std::int64_t offset, char* dst, std::size_t n) const;

private:
    struct Piece {
        std::string text;
        const char* borrowed = nullptr;
        std::size_t len = 0;
    };

    std::vector<Piece> m_pieces;
    std::int64_t m_size = 0;
};
