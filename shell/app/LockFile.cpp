/*
 * Keeps one descriptor from open to destructor; lockf with F_TLOCK on it fails at once rather than
 * blocking.
 */
#include "shell/app/LockFile.h"

#include <fcntl.h>
#include <unistd.h>

LockFile::LockFile(const std::string& path) : m_fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644))
{
}

LockFile::~LockFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool LockFile::tryLock()
{
    // A length of 0 locks from the current offset to the end of the file.
    return ::lockf(m_fd, F_TLOCK, 0) == 0;
}
