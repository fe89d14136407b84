#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/MapView.h"
#include "core/util/ErrorBase.h"

namespace Vantor {
namespace IO {

// Reads a file of any size block by block, each block through a short-lived read-only mapping,
// so that no mapping outlives a call and any number of readers may share one file.
class MapFile : public Vantor::System::ErrorBase {
public:
    MapFile();
    explicit MapFile(const std::string& p);
    ~MapFile() override;
    MapFile(const MapFile&) = delete;
    MapFile& operator=(const MapFile&) = delete;

    // Records the size and opens the file read-only; a missing path sets error code 0.
    bool Open(const std::string& filePath);
    static int GetAllocationGranularity();
    // Sets the file offset of the next read; reads need it on a page boundary.
    void Seek(const std::int64_t& offset);
    // `blockSize`, or the bytes left from the offset to the end when fewer.
    std::size_t GetBlockSize(int blockSize) const;
    // Copies the next block of at most `bytes` bytes into `buf` and advances; 0 on any failure.
    std::size_t ReadBlock(char* buf, const int& bytes);
    // Maps the next block of at most `bytes` bytes (its pages faulted in at once) and advances;
    // an empty view on any failure. Its bytes are read through MappedMemory.
    MapView MapBlock(int bytes);
    // Asks the kernel to read the `bytes` bytes at `offset` into the page cache in the background,
    // so that a later block is at hand when its turn comes.
    void Prefetch(std::int64_t offset, std::int64_t bytes) const;
    // Closes the descriptor; safe to call more than once (the destructor calls it too).
    void Close();

    std::int64_t offset() const { return m_offset; }
    std::int64_t fileSize() const { return m_fileSize; }

private:
    bool fileStillHolds(std::int64_t end) const;

    bool m_opened = false;
    int m_hdFile = -1;
    void* m_hdFileMap = nullptr;
    std::uint32_t m_blockSize = 524288;
    std::int64_t m_offset = 0;
    std::int64_t m_fileSize = 0;
};

}  // namespace IO
}  // namespace Vantor
