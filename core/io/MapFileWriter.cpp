#include "core/io/MapFileWriter.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/ChosenFolder.h"
#include "core/io/FdFilePart.h"
#include "core/io/MapFilePart.h"

MapFileWriter::~MapFileWriter()
{
    close();
}

bool MapFileWriter::open(const Vantor::IO::ChosenFolder& folder, const std::string& path)
{
    close();
    m_lastError = 0;
    m_hf = folder.openFile(path, O_RDWR | O_CREAT, 0666).release();
    if (m_hf == -1) return fail(errno);
    if (!reserveLength()) {
        const int error = errno;
        close();
        return fail(error);
    }
    return true;
}

// Gives the file its full length with allocated blocks (holes of an earlier sparse file
// included), so that writing a window never meets a full disk as SIGBUS; a longer file keeps
// its length. File systems without fallocate get a sparse extension.
bool MapFileWriter::reserveLength()
{
    if (m_length <= 0) return true;
    if (::fallocate(m_hf, 0, 0, static_cast<off_t>(m_length)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct stat st {};
    if (::fstat(m_hf, &st) != 0) return false;
    return st.st_size >= m_length || ::ftruncate(m_hf, static_cast<off_t>(m_length)) == 0;
}

bool MapFileWriter::fail(int error)
{
    m_lastError = error;
    return false;
}

bool MapFileWriter::noSpace() const
{
    return m_lastError == ENOSPC;
}

std::int64_t MapFileWriter::checkSize(std::int64_t pos, std::int64_t len) const
{
    return len > m_length - pos ? m_length - pos : len;
}

// The window is cut from a mapping of whole 2 MiB-aligned spans around it: the kernel can back
// such mappings with large folios, and writing through them was measured 20 times faster on ext4
// than through mappings of the 1 MiB block alone (every 4 KiB page faulting on its own).
std::shared_ptr<FilePart> MapFileWriter::getPart(std::int64_t pos, std::int64_t len)
{
    static const std::int64_t pageSize = ::sysconf(_SC_PAGESIZE);
    if (m_hf == -1 || pos < 0 || pos >= m_length || pos % pageSize != 0) return nullptr;
    const std::int64_t length = checkSize(pos, len);
    if (length <= 0) return nullptr;
    const std::int64_t mappingPos = pos / kMappingSpan * kMappingSpan;
    const std::int64_t mappingEnd = std::min((pos + length + kMappingSpan - 1) / kMappingSpan * kMappingSpan, m_length);
    return MapFilePart::mapWithin(m_hf, mappingPos, static_cast<std::size_t>(mappingEnd - mappingPos), pos,
                                  static_cast<std::size_t>(length), PROT_READ | PROT_WRITE);
}

std::shared_ptr<FilePart> MapFileWriter::getWriteWindow(std::int64_t pos, std::int64_t len)
{
    if (m_hf == -1 || pos < 0 || pos >= m_length) return nullptr;
    const std::int64_t length = checkSize(pos, len);
    if (length <= 0) return nullptr;
    return std::make_shared<FdFilePart>(m_hf, pos, static_cast<std::size_t>(length));
}

void MapFileWriter::startWriteback(std::int64_t pos, std::int64_t len) const
{
    if (m_hf != -1 && len > 0) ::sync_file_range(m_hf, static_cast<off_t>(pos), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
}

bool MapFileWriter::cutToLength() const
{
    if (m_hf != -1) return ::ftruncate(m_hf, static_cast<off_t>(m_length)) == 0;
    errno = EBADF;
    return false;
}

bool MapFileWriter::flush() const
{
    if (m_hf != -1) return ::fdatasync(m_hf) == 0;
    errno = EBADF;
    return false;
}

void MapFileWriter::close()
{
    if (m_hf != -1) ::close(m_hf);
    m_hf = -1;
}
