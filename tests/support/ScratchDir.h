#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A fresh directory for one test, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    // Joins a name below the directory.
    std::string file(const std::string& name) const;
    // Writes `bytes` to a file below the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // Writes a file of `size` bytes whose content is a deterministic pattern of `seed`.
    std::string writePattern(const std::string& name, std::uint64_t size, unsigned seed = 1) const;

private:
    std::string m_path;
};

// The deterministic byte pattern used by ScratchDir::writePattern.
std::string patternBytes(std::uint64_t offset, std::size_t length, unsigned seed = 1);
// Reads a whole file; throws when it cannot be opened.
std::string readFile(const std::string& path);

}  // namespace testsupport
