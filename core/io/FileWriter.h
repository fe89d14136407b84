#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class FilePart;

namespace Vantor {
namespace IO {

// Writes a file of a known length (m_length). This plain variant works through one stdio
// stream; its windows are stdio windows on the same path.
class FileWriter {
public:
    FileWriter() = default;
    virtual ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Opens the stream for binary writing: `create` creates or truncates the file, otherwise
    // an existing file is opened for update. True when the stream is open.
    virtual bool open(const std::string& path, bool create);
    // A window of `len` bytes at `pos` for writing; empty when the file cannot be opened.
    virtual std::shared_ptr<FilePart> getPart(std::int64_t pos, std::int64_t len);
    virtual bool seek(std::int64_t pos, int origin);
    virtual void close();

    void setLength(std::int64_t len) { m_length = len; }
    std::int64_t getLength() const { return m_length; }
    // True when all `len` bytes were written to the stream.
    bool write(const void* data, std::size_t len);

protected:
    std::FILE* m_HFile = nullptr;
    std::string m_path;
    std::int64_t m_length = 0;
};

}  // namespace IO
}  // namespace Vantor
