#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace testsupport {

// A small ext2 file system for one test, made in an image file and mounted at a directory
// through a loop device. ext2 reserves no space for a file (no fallocate), so a writer meets a
// full disk in the middle of its writes. Needs root, a loop device, mkfs.ext2 and mount; where
// one is missing the object is not mounted and tells why. Unmounted (the loop device lets go of
// the image then) and the image deleted when the object goes, whatever the test did.
class LoopFileSystem {
public:
    LoopFileSystem(const std::string& at, std::uint64_t bytes);
    ~LoopFileSystem();
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    // Why the file system could not be mounted; empty when it is.
    const std::string& problem() const { return m_problem; }
    // Takes every free block with a filler file, so that the next write that needs a new block
    // fails with ENOSPC; false when the disk did not report itself full.
    bool fill() const;

private:
    bool mount(std::uint64_t bytes);
    // Runs `binary` with `args` to its end; false, with the reason in m_problem, when it failed.
    bool run(const std::string& binary, const std::vector<std::string>& args);

    ScratchDir m_imageDir;
    std::string m_at;
    bool m_mounted = false;
    std::string m_problem;
};

}  // namespace testsupport
