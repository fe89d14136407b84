/*
 * Writes the plain file front to back through writable mapped windows. init() binds a writer and
 * resets the count of bytes written. write() clips each chunk to the file's length, maps a new
 * window when the current one does not cover the next bytes, and advances m_written. free()
 * flushes and releases the current window: mapWindow calls it before moving on, and the final
 * window reaches disk only when the caller calls it.
 */
#include "downloader/jobs/decrypt/SecDataWriter.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "core/io/MapFilePart.h"
#include "core/io/MapFileWriter.h"

namespace brannix {

SecDataWriter::SecDataWriter(std::int64_t windowSize) : m_windowSize(windowSize) {}

void SecDataWriter::init(MapFileWriter& writer)
{
    m_part.reset();
    m_mfr = &writer;
    m_written = 0;
}

bool SecDataWriter::write(const unsigned char* bytes, std::size_t size)
{
    if (m_mfr == nullptr) return false;
    // For a 100-byte file with 90 bytes written, a 16-byte chunk is clipped to 10. Once the length
    // is reached, len is 0 and further bytes are dropped while the write still succeeds.
    const std::int64_t len = std::min<std::int64_t>(static_cast<std::int64_t>(size), m_mfr->getLength() - m_written);
    if (len <= 0) return true;
    if (!FileDecrypt::windowHolds(m_part, m_written, len) && !mapWindow(m_written, len)) return false;
    // The window's cursor is set to the write offset relative to the window's start.
    m_part->seek(m_written - m_part->getPos(), SEEK_SET);
    if (!m_part->write(bytes, static_cast<std::size_t>(len))) return false;
    m_written += len;
    return true;
}

bool SecDataWriter::free()
{
    if (!m_part) return true;
    // Only a MapFilePart can be flushed; any other part type counts as a failed flush.
    auto mapped = std::dynamic_pointer_cast<MapFilePart>(m_part);
    const bool flushed = mapped && mapped->flush();
    if (!flushed) std::cerr << "decryption: cannot flush the plain file" << std::endl;
    m_part->free();
    m_part.reset();
    return flushed;
}

bool SecDataWriter::mapWindow(std::int64_t pos, std::int64_t len)
{
    // A failed flush of the old window stops the write before a new window is mapped.
    if (!free()) return false;
    const std::int64_t start = FileDecrypt::windowStart(pos);
    m_part = m_mfr->getPart(start, FileDecrypt::windowLength(m_windowSize, pos - start, len));
    if (!m_part || !FileDecrypt::windowHolds(m_part, pos, len)) {
        std::cerr << "decryption: cannot map the plain file" << std::endl;
        return false;
    }
    return true;
}

}  // namespace brannix
