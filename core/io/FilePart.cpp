/*
 * Gives the window a stdio stream and an owned buffer. open attaches the stream, setPos moves it
 * to the window's offset, read fills a fresh buffer, and free or the destructor releases both.
 */
#include "core/io/FilePart.h"

#include <sys/types.h>

FilePart::~FilePart()
{
    FilePart::free();
}

void FilePart::setPos(std::int64_t pos)
{
    m_posFile = pos;
    if (m_file != nullptr) seek(pos, SEEK_SET);
}

void FilePart::setData(void* bytes)
{
    m_data = static_cast<char*>(bytes);
}

bool FilePart::open(const std::string& path, const char* mode)
{
    closeStream();
    m_file = std::fopen(path.c_str(), mode);
    return m_file != nullptr;
}

bool FilePart::seek(std::int64_t off, int origin)
{
    return m_file != nullptr && ::fseeko(m_file, static_cast<off_t>(off), origin) == 0;
}

bool FilePart::write(const void* src, std::size_t len)
{
    return m_file != nullptr && std::fwrite(src, 1, len, m_file) == len;
}

bool FilePart::read()
{
    if (m_file == nullptr) return false;
    // The buffer is zeroed first, so bytes past a short read are zeros, yet the call returns
    // false.
    m_buffer.reset(new char[m_length]());
    m_data = m_buffer.get();
    return std::fread(m_data, 1, m_length, m_file) == m_length;
}

void FilePart::free()
{
    m_buffer.reset();
    m_data = nullptr;
    closeStream();
}

void FilePart::closeStream()
{
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}
