/*
 * Keeps an ordered list of owned and borrowed pieces with a running total. copy walks the list to
 * gather any byte range of the joined body across piece boundaries.
 */
#include "core/http/BodyPieces.h"

#include <algorithm>
#include <cstring>

#include "core/io/MappedMemory.h"

void BodyPieces::addText(std::string text)
{
    // Empty pieces are never stored, so every stored piece is at least one byte long.
    if (text.empty()) return;
    m_size += static_cast<std::int64_t>(text.size());
    Piece piece;
    piece.len = text.size();
    piece.text = std::move(text);
    m_pieces.push_back(std::move(piece));
}

void BodyPieces::addBorrowed(const char* data, std::size_t len)
{
    if (len == 0) return;
    m_size += static_cast<std::int64_t>(len);
    Piece piece;
    piece.borrowed = data;
    piece.len = len;
    m_pieces.push_back(std::move(piece));
}

bool BodyPieces::copy(std::int64_t offset, char* dst, std::size_t n) const
{
    // Example: with pieces of 3 and 5 bytes, copy(2, dst, 4) takes 1 byte from the first piece and
    // 3 from the second.
    if (offset < 0 || offset + static_cast<std::int64_t>(n) > m_size) return false;
    std::int64_t start = 0;
    for (const Piece& piece : m_pieces) {
        const std::int64_t end = start + static_cast<std::int64_t>(piece.len);
        if (n > 0 && offset < end) {
            const auto from = static_cast<std::size_t>(offset - start);
            const std::size_t take = std::min(n, piece.len - from);
            if (piece.borrowed == nullptr)
                std::memcpy(dst, piece.text.data() + from, take);
            else if (!Vantor::IO::MappedMemory::copy(dst, piece.borrowed + from, take))
                return false;
            dst += take;
            offset += static_cast<std::int64_t>(take);
            n -= take;
        }
        start = end;
    }
    return n == 0;
}
