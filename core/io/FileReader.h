#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class FilePart;

namespace Vantor {
namespace IO {

// Reads a file window by window. This plain variant works through stdio; its windows read
// their bytes into buffers of their own.
class FileReader {
public:
    FileReader() = default;
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file for binary reading; true when the stream is open.
    virtual bool open(const std::string& path);
    // Positions the stream `pos` bytes from the start.
    virtual bool seek(std::int64_t pos);
    // The `len` bytes at `pos`, read into the window; empty when they cannot all be read.
    virtual std::shared_ptr<FilePart> getPart(std::int64_t pos, std::int64_t len);
    virtual void close();

protected:
    std::FILE* m_HFile = nullptr;
    std::string m_pathLoc;
};

}  // namespace IO
}  // namespace Vantor
