#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A window onto a byte range of a file, always held by shared pointer: the range's file offset
// and length, its bytes when the window shows them in memory, and a write cursor counted from
// the window's start. Whatever the window holds is released by free() or, at the latest, when
// the window goes.
class FilePart {
public:
    FilePart() = default;
    virtual ~FilePart() = default;
    FilePart(const FilePart&) = delete;
    FilePart& operator=(const FilePart&) = delete;

    // The write cursor becomes `off`; the origin (SEEK_SET, ...) is ignored.
    virtual bool seek(std::int64_t off, int origin) = 0;
    // Writes what fits between the cursor and the window's end and advances the cursor; true
    // when all `len` bytes fitted and were written.
    virtual bool write(const void* src, std::size_t len) = 0;
    virtual void free() = 0;

    std::int64_t getPos() const { return m_posFile; }
    std::size_t getLength() const { return m_length; }
    char* getData() const { return m_data; }
    std::size_t getWriteCur() const { return m_writeCur; }

protected:
    std::int64_t m_posFile = 0;
    std::size_t m_writeCur = 0;
    std::size_t m_length = 0;
    char* m_data = nullptr;
};
