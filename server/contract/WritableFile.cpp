/*
 * Wraps one POSIX file descriptor for positioned writes. The constructor opens it, writeAt and
 * resize act on it through pwrite and ftruncate, and the destructor closes it. Failures become
 * std::system_error carrying errno.
 */
#include "server/contract/WritableFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace contract {

// There is no O_TRUNC, so existing bytes stay and writes at separate offsets over several openings
// add up.
WritableFile::WritableFile(const std::string& path, bool followLinks)
    : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW), 0644)) {
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path);
}

WritableFile::~WritableFile() {
    ::close(m_fd);
}

void WritableFile::writeAt(std::uint64_t offset, std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may write fewer bytes than asked, so the loop carries on from offset + done; e.g.
        // 10 of 30 bytes written continues with 20 bytes at offset + 10.
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::system_error(errno, std::generic_category(), "pwrite");
        done += static_cast<std::size_t>(n);
    }
}

void WritableFile::resize(std::uint64_t length) const {
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        throw std::system_error(errno, std::generic_category(), "ftruncate");
}

}  // namespace contract
