#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantor {
namespace IO {

// Reads a file of any size block by block with positioned reads (no mapping: mapping a block for
// one copy costs more than the copy), so any number of readers may share one file and a file
// that shrank fails a read instead of raising SIGBUS.
class OffsetBlockReader {
public:
    OffsetBlockReader() = default;
    ~OffsetBlockReader();
    OffsetBlockReader(const OffsetBlockReader&) = delete;
    OffsetBlockReader& operator=(const OffsetBlockReader&) = delete;

    // Records the size and opens the file read-only; false when it cannot be opened.
    bool Open(const std::string& filePath);
    static int GetAllocationGranularity();
    // Sets the file offset of the next read; reads need it on a page boundary.
    void Seek(const std::int64_t& offset);
    // Copies the next block of at most `bytes` bytes into `buf` and advances; 0 on any failure
    // (also when the file no longer holds the whole block).
    std::size_t ReadBlock(char* buf, const int& bytes);
    // Asks the kernel to read the `bytes` bytes at `offset` into the page cache in the background,
    // so that a later block is at hand when its turn comes.
    void Prefetch(std::int64_t offset, std::int64_t bytes) const;
    // Closes the descriptor; safe to call more than once (the destructor calls it too).
    void Close();

    std::int64_t offset() const { return m_offset; }

private:
    // `blockSize`, or the bytes left from the offset to the end when fewer.
    std::size_t GetBlockSize(int blockSize) const;

    int m_hdFile = -1;
    std::int64_t m_offset = 0;
    std::int64_t m_fileSize = 0;
};

}  // namespace IO
}  // namespace Vantor
