#include "core/io/OffsetBlockReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/RegularFile.h"

namespace Vantor {
namespace IO {

OffsetBlockReader::~OffsetBlockReader()
{
    Close();
}

bool OffsetBlockReader::Open(const std::string& filePath)
{
    Close();
    m_offset = 0;
    m_hdFile = RegularFile::open(filePath, O_RDONLY);
    struct stat st {};
    if (m_hdFile == -1 || ::fstat(m_hdFile, &st) != 0) {
        Close();
        return false;
    }
    m_fileSize = st.st_size;
    return true;
}

int OffsetBlockReader::GetAllocationGranularity()
{
    return static_cast<int>(::sysconf(_SC_PAGESIZE));
}

void OffsetBlockReader::Seek(const std::int64_t& offset)
{
    m_offset = offset;
}

std::size_t OffsetBlockReader::GetBlockSize(int blockSize) const
{
    const std::int64_t left = m_fileSize - m_offset;
    return static_cast<std::size_t>(left < blockSize ? left : blockSize);
}

// Mapping a block for one copy costs more than the copy (page tables set up and torn down, other
// threads' TLBs flushed); a positioned read also turns a file that shrank into a short read.
std::size_t OffsetBlockReader::ReadBlock(char* buf, const int& bytes)
{
    if (m_hdFile == -1 || bytes <= 0 || m_offset < 0 || m_offset >= m_fileSize) return 0;
    const std::size_t n = GetBlockSize(bytes);
    if (m_offset % GetAllocationGranularity() != 0) return 0;
    if (RegularFile::readAt(m_hdFile, buf, n, m_offset) != n) return 0;
    m_offset += static_cast<std::int64_t>(n);
    return n;
}

void OffsetBlockReader::Prefetch(std::int64_t offset, std::int64_t bytes) const
{
    if (m_hdFile == -1 || offset < 0 || bytes <= 0 || offset >= m_fileSize) return;
    ::posix_fadvise(m_hdFile, static_cast<off_t>(offset), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
}

void OffsetBlockReader::Close()
{
    if (m_hdFile != -1) {
        ::close(m_hdFile);
        m_hdFile = -1;
    }
}

}  // namespace IO
}  // namespace Vantor
