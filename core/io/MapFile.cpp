/*
 * Reads a file in blocks, each through its own read-only mapping that is unmapped when the
 * returned view goes. Open records the size, and Seek sets a page-aligned offset. MapBlock or
 * ReadBlock then map the next block and move the offset past it. Prefetch asks the kernel to load
 * later blocks ahead of time.
 */
#include "core/io/MapFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/MappedMemory.h"
#include "core/io/RegularFile.h"

namespace Vantor {
namespace IO {

MapFile::MapFile() = default;

MapFile::MapFile(const std::string& p)
{
    Open(p);
}

MapFile::~MapFile()
{
    Close();
}

bool MapFile::Open(const std::string& filePath)
{
    // Reopening closes any earlier descriptor first.
    Close();
    struct stat st {};
    if (::stat(filePath.c_str(), &st) != 0) {
        SetErrorCode(0);
        return false;
    }
    m_offset = 0;
    m_hdFile = RegularFile::open(filePath, O_RDONLY);
    // The size is taken again from the open descriptor, so it belongs to the file actually opened.
    if (m_hdFile == -1 || ::fstat(m_hdFile, &st) != 0) {
        Close();
        return false;
    }
    m_fileSize = st.st_size;
    return true;
}

int MapFile::GetAllocationGranularity()
{
    return static_cast<int>(::sysconf(_SC_PAGESIZE));
}

void MapFile::Seek(const std::int64_t& offset)
{
    m_offset = offset;
}

std::size_t MapFile::GetBlockSize(int blockSize) const
{
    const std::int64_t left = m_fileSize - m_offset;
    // For example, a file of 1000000 bytes at offset 524288 with blockSize 524288 leaves 475712
    // bytes, and that is returned.
    return static_cast<std::size_t>(left < blockSize ? left : blockSize);
}

// A file that shrank since it was opened would raise SIGBUS on the first page past its end;
// checking the live size first turns that into a failed read.
bool MapFile::fileStillHolds(std::int64_t end) const
{
    struct stat st {};
    return ::fstat(m_hdFile, &st) == 0 && st.st_size >= end;
}

std::size_t MapFile::ReadBlock(char* buf, const int& bytes)
{
    const std::int64_t start = m_offset;
    const MapView view = MapBlock(bytes);
    if (view.empty()) return 0;
    if (!MappedMemory::copy(buf, view.data(), view.size())) {
        // MapBlock has already moved the offset, so putting it back lets the same block be read
        // again.
        m_offset = start;
        return 0;
    }
    return view.size();
}

MapView MapFile::MapBlock(int bytes)
{
    if (m_hdFile == -1 || bytes <= 0 || m_offset < 0 || m_offset >= m_fileSize) return MapView();
    const std::size_t n = GetBlockSize(bytes);
    // mmap needs a page-aligned file offset, so a misaligned offset fails here, and the live-size
    // check runs before any mapping is made.
    if (m_offset % GetAllocationGranularity() != 0 || !fileStillHolds(m_offset + static_cast<std::int64_t>(n)))
        return MapView();
    // MAP_POPULATE faults the whole window in one kernel call instead of one fault per page.
    void* view = ::mmap(nullptr, n, PROT_READ, MAP_SHARED | MAP_POPULATE, m_hdFile, static_cast<off_t>(m_offset));
    if (view == MAP_FAILED) return MapView();
    // Only a successful mapping advances the offset.
    m_offset += static_cast<std::int64_t>(n);
    return MapView(view, n);
}

void MapFile::Prefetch(std::int64_t offset, std::int64_t bytes) const
{
    if (m_hdFile == -1 || offset < 0 || bytes <= 0 || offset >= m_fileSize) return;
    ::posix_fadvise(m_hdFile, static_cast<off_t>(offset), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
}

void MapFile::Close()
{
    if (m_hdFile != -1) {
        ::close(m_hdFile);
        m_hdFile = -1;
    }
}

}  // namespace IO
}  // namespace Vantor
