#include "tests/support/programs/LoopFileSystem.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/programs/ProgramProcess.h"

namespace testsupport {

namespace {

const std::string kMkfs = "/usr/sbin/mkfs.ext2";
const std::string kMount = "/usr/bin/mount";
constexpr auto kToolTimeout = std::chrono::seconds(30);
constexpr std::size_t kFillChunk = 65536;

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

LoopFileSystem::LoopFileSystem(const std::string& at, std::uint64_t bytes) : m_at(at) {
    std::filesystem::create_directories(at);
    m_mounted = mount(bytes);
}

LoopFileSystem::~LoopFileSystem() {
    if (!m_mounted)
        return;
    // A file still open below the mount point (a program that outlived the test) must not
    // keep the file system: it is then detached now and let go of once that file closes.
    if (::umount2(m_at.c_str(), 0) != 0)
        ::umount2(m_at.c_str(), MNT_DETACH);
}

bool LoopFileSystem::mount(std::uint64_t bytes) {
    if (::geteuid() != 0) {
        m_problem = "mounting a loop device needs root";
        return false;
    }
    const std::string image = m_imageDir.file("ext2.img");
    {
        const Descriptor file(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (file.get() < 0 || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
            m_problem = "cannot make the image file " + image;
            return false;
        }
    }
    // No blocks reserved for root: the test, as root, fills exactly what the program sees.
    return run(kMkfs, {"-q", "-F", "-m", "0", image}) && run(kMount, {"-t", "ext2", "-o", "loop", image, m_at});
}

bool LoopFileSystem::run(const std::string& binary, const std::vector<std::string>& args) {
    if (::access(binary.c_str(), X_OK) != 0) {
        m_problem = binary + " is not installed";
        return false;
    }
    ProgramProcess tool(binary, args);
    const std::optional<int> status = tool.waitForExit(kToolTimeout);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return true;
    m_problem = binary + " failed (no loop device here?): " + tool.output();
    return false;
}

bool LoopFileSystem::fill() const {
    const std::string filler = m_at + "/filler";
    const Descriptor file(::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return false;
    const std::unique_ptr<char[]> zeros(new char[kFillChunk]());
    for (;;) {
        const ssize_t n = ::write(file.get(), zeros.get(), kFillChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == ENOSPC;
        if (n == 0)
            return false;
    }
}

}  // namespace testsupport
