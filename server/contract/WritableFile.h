#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace contract {

// A file opened for writing at any offset (created when missing, never truncated on open);
// closed when the object goes.
class WritableFile {
public:
    // Throws std::system_error when the file cannot be opened. With `followLinks` false a path
    // whose last part is a symbolic link is refused.
    explicit WritableFile(const std::string& path, bool followLinks = true);
    ~WritableFile();
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    // Writes all of `bytes` at `offset`; throws std::system_error.
    void writeAt(std::uint64_t offset, std::string_view bytes) const;
    // Cuts or extends the file to `length` bytes; throws std::system_error.
    void resize(std::uint64_t length) const;

private:
    int m_fd;
};

}  // namespace contract
