#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/shared_array.hpp>

class MemFile;

namespace Vantor {
namespace IO {

using shared_chars = boost::shared_array<char>;

// Whole-file helpers (static) and a simple buffered reader over one stdio stream.
class File {
public:
    File();
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static std::int64_t file_size(const std::string& s);
    // file_size as the short text shown on the page, e.g. "1.50MB".
    static std::string file_len(const std::string& v);
    // The whole file in a new MemFile positioned at 0; null when it cannot be opened.
    static std::shared_ptr<MemFile> read_all(const std::string& path);
    // The file inflated as a gzip stream, positioned at its end; null when it cannot be opened.
    // A corrupt stream throws boost::iostreams::gzip_error.
    static std::shared_ptr<MemFile> gunzip(const char* path);
    // Creates or truncates the file and writes the bytes; always true (callers that must know
    // check the file afterwards).
    static bool WriteAll(const char* path, shared_chars data, const long& len);
    static bool WriteAll(const char* path, const std::string& data);

    bool Open(const std::string& path);
    // stdio seek: origin 0 start, 1 current, 2 end.
    bool Seek(const long& pos, const int& origin);
    // Reads up to 1 MiB into the internal buffer; false when nothing was read.
    bool Read();
    // Zero-fills `bufLen` bytes of `buf`, then reads up to `readLen` bytes (at most `bufLen`).
    std::size_t Read(const int& readLen, char* buf, int bufLen);
    const std::size_t& GetReadedLength() const { return m_ReadedLength; }
    // The bytes of the last Read().
    const char* GetBuffer() const { return m_Buffer.get(); }
    void Close();

private:
    static bool writeBytes(const char* path, const char* data, std::size_t len);

    std::unique_ptr<char[]> m_Buffer;
    std::size_t m_ReadedLength = 0;
    static constexpr std::size_t m_BufferLen = 1048576;
    std::FILE* m_HFile = nullptr;
    std::string m_FilePath;
};

}  // namespace IO
}  // namespace Vantor
