#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A window onto a byte range of a file, always held by shared pointer. This plain variant works
// through a stdio stream: read() fills an owned buffer, write() goes to the stream. Whatever
// the window holds is released by free() or, at the latest, when the window goes.
class FilePart {
public:
    FilePart() = default;
    virtual ~FilePart();
    FilePart(const FilePart&) = delete;
    FilePart& operator=(const FilePart&) = delete;

    // Records the window's file offset and positions the stream there.
    virtual void setPos(std::int64_t pos);
    // Points the window at bytes it does not own.
    virtual void setData(void* bytes);
    virtual bool open(const std::string& path, const char* mode);
    virtual bool seek(std::int64_t off, int origin);
    // True when all `len` bytes were written.
    virtual bool write(const void* src, std::size_t len);
    // Reads the window's length from the stream into a fresh zeroed buffer; true when all came.
    virtual bool read();
    // Releases the buffer and closes the stream.
    virtual void free();

    void setLength(std::size_t len) { m_length = len; }
    std::int64_t getPos() const { return m_posFile; }
    std::size_t getLength() const { return m_length; }
    char* getData() const { return m_data; }
    std::size_t getWriteCur() const { return m_writeCur; }

protected:
    std::int64_t m_posFile = 0;
    std::size_t m_writeCur = 0;
    std::size_t m_length = 0;
    char* m_data = nullptr;
    std::FILE* m_file = nullptr;

private:
    void closeStream();

    std::unique_ptr<char[]> m_buffer;
};
