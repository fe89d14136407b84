#pragma once

#include <string>

// The single-instance lock: a file opened (created if needed) for writing and locked with lockf.
// The descriptor, and with it the lock, is held until the object goes.
class LockFile {
public:
    // Opens `path`; on failure opened() is false and errno tells why.
    explicit LockFile(const std::string& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool opened() const { return m_fd >= 0; }
    // Takes the exclusive lock without waiting; false (errno set) when another process holds it.
    bool tryLock();

private:
    int m_fd = -1;
};
