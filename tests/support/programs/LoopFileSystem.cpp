#include "tests/support/programs/LoopFileSystem.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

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
    std::ofstream(image, std::ios::binary).close();
    std::error_code error;
    std::filesystem::resize_file(image, bytes, error);
    if (error) {
        m_problem = "cannot make the image file " + image + ": " + error.message();
        return false;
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
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen((m_at + "/filler").c_str(), "wb"), &std::fclose);
    if (!file)
        return false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const std::vector<char> zeros(kFillChunk);
    errno = 0;
    while (std::fwrite(zeros.data(), 1, zeros.size(), file.get()) == zeros.size()) {
    }
    return errno == ENOSPC;
}

}  // namespace testsupport
