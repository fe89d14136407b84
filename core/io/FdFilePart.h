#pragma once

#include <cstddef>
#include <cstdint>

#include "core/io/FilePart.h"

// A writable window on a byte range of a file that its writer keeps open: write() puts the bytes
// at the window's file offset plus the cursor with pwrite. No mapping is made: whole pages go
// into the page cache without being read or zero-filled first, and a failing disk is a false
// return, never a SIGBUS. The descriptor is not the window's: it must outlive the writes.
class FdFilePart : public FilePart {
public:
    FdFilePart(int fd, std::int64_t pos, std::size_t length);

    bool seek(std::int64_t off, int origin) override;
    // A write the system refused returns false with its errno (ENOSPC: the disk is full); the
    // cursor has advanced by what was written.
    bool write(const void* src, std::size_t len) override;
    // Ends the window's use of the descriptor.
    void free() override;

private:
    int m_fd;
};
