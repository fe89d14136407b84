/*
 * Decrypts a block-encrypted file one block at a time. init() binds an open reader. read() turns
 * the block index into a file offset and keeps the current mapped window or maps a new one that
 * covers the block. It then copies the ciphertext out of the mapping and decodes it with the
 * CryptTool set up in the constructor. At most one window is held, and it is released before
 * another is mapped or a new reader is bound.
 */
#include "downloader/jobs/decrypt/SecDataReader.h"

#include <exception>
#include <iostream>

#include "core/io/FilePart.h"
#include "core/io/MapFileReader.h"
#include "core/io/MappedMemory.h"

namespace brannix {

SecDataReader::SecDataReader(const std::string& key, std::int64_t windowSize) : m_windowSize(windowSize)
{
    m_ct.key = key;
    m_ct.iv = key;
}

void SecDataReader::init(MapFileReader& reader)
{
    free();
    m_mfr = &reader;
}

std::shared_ptr<CryptoPP::SecByteBlock> SecDataReader::read(std::int64_t index, int size)
{
    if (m_mfr == nullptr || size <= 0) return nullptr;
    // For example, block 3 of 4096-byte blocks starts at 12288. An index whose offset is at or
    // past the file's length gives an empty result.
    const std::int64_t pos = index * size;
    if (pos < 0 || pos >= m_mfr->getLength()) return nullptr;
    const std::int64_t len = m_mfr->checkSize(pos, size);
    // The window is remapped only when it does not already hold every byte of this block, so
    // consecutive blocks inside one window reuse the same mapping.
    if (!FileDecrypt::windowHolds(m_part, pos, len) && !mapWindow(pos, len)) return nullptr;
    m_cipher.resize(static_cast<std::size_t>(len));
    // The block's place inside the window is its file offset less the window's start.
    const char* source = m_part->getData() + (pos - m_part->getPos());
    if (!Vantor::IO::MappedMemory::copy(m_cipher.data(), source, m_cipher.size())) {
        std::cerr << "decryption: the encrypted file shrank while it was read" << std::endl;
        return nullptr;
    }
    return m_ct.decode(m_cipher.data(), static_cast<int>(len));
}

void SecDataReader::free()
{
    if (m_part) m_part->free();
    m_part.reset();
}

bool SecDataReader::mapWindow(std::int64_t pos, std::int64_t len)
{
    free();
    const std::int64_t start = FileDecrypt::windowStart(pos);
    // For a block at 200000, the window starts at the 65536 boundary 196608. windowLength is told
    // the block lies 3392 bytes in, so it can grow the window when the block would not fit.
    try {
        m_part = m_mfr->getPart(start, FileDecrypt::windowLength(m_windowSize, pos - start, len));
    } catch (const std::exception& e) {
        std::cerr << "decryption: cannot map the encrypted file: " << e.what() << std::endl;
        return false;
    }
    return m_part && FileDecrypt::windowHolds(m_part, pos, len);
}

}  // namespace brannix
