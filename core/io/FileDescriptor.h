#pragma once

namespace Vantor {
namespace IO {

// Owns one open file descriptor and closes it when it goes; move-only. An empty one holds -1.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `fd` (-1 for none).
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd != -1; }
    // Hands the descriptor over to the caller, who then closes it; this one becomes empty.
    int release();

private:
    int m_fd = -1;
};

}  // namespace IO
}  // namespace Vantor
