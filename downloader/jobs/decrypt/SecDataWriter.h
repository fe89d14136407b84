#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "downloader/jobs/decrypt/FileDecrypt.h"

class FilePart;
class MapFileWriter;

namespace brannix {

// Writes a plain file back to back through writable mapped windows; bytes beyond the file's
// length are dropped. Each window is flushed to disk before it is released.
class SecDataWriter {
public:
    explicit SecDataWriter(std::int64_t windowSize = FileDecrypt::kWindowSize);
    SecDataWriter(const SecDataWriter&) = delete;
    SecDataWriter& operator=(const SecDataWriter&) = delete;

    // The open writer (with its length set) to write through; it must outlive this object's writes.
    void init(MapFileWriter& writer);
    // Appends `size` bytes, of which those beyond the file's length are dropped; false when a
    // window cannot be mapped, flushed or written.
    bool write(const unsigned char* bytes, std::size_t size);
    // Flushes and releases the current window; false when the flush failed.
    bool free();
    std::int64_t written() const { return m_written; }

private:
    bool mapWindow(std::int64_t pos, std::int64_t len);

    MapFileWriter* m_mfr = nullptr;
    std::int64_t m_windowSize;
    std::int64_t m_written = 0;
    std::shared_ptr<FilePart> m_part;
};

}  // namespace brannix
