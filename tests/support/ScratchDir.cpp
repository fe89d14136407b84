/*
 * Gives each test a private directory under a shared base in the system temp directory, removed
 * with its content by the destructor, plus helpers that write files there. writePattern streams
 * patternBytes in chunks. Each byte depends only on its offset and the seed, so any range of a
 * written file can be recomputed to compare against a download.
 */
#include "tests/support/ScratchDir.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <boost/filesystem.hpp>

namespace testsupport {

namespace fs = boost::filesystem;

ScratchDir::ScratchDir()
{
    fs::path base = fs::temp_directory_path() / "vantor-tests";
    fs::create_directories(base);
    // Each % becomes a random hex digit, so tests running side by side get distinct directories
    // under the same base.
    fs::path dir = base / fs::unique_path("%%%%-%%%%-%%%%-%%%%");
    fs::create_directories(dir);
    m_path = dir.string();
}

ScratchDir::~ScratchDir()
{
    boost::system::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

std::string ScratchDir::file(const std::string& name) const
{
    return (fs::path(m_path) / name).string();
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const
{
    const std::string p = file(name);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

std::string ScratchDir::writePattern(const std::string& name, std::uint64_t size, unsigned seed) const
{
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::size_t chunk = 1 << 20;
    for (std::uint64_t done = 0; done < size;) {
        // The last chunk is shorter: 2621440 bytes are written as 1048576, 1048576, then 524288.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - done));
        // Passing the absolute offset makes chunked output identical to one patternBytes call over
        // the whole file.
        const std::string bytes = patternBytes(done, n, seed);
        out.write(bytes.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

std::string patternBytes(std::uint64_t offset, std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = (offset + i) * 2654435761u + seed * 40503u;
        bytes[i] = static_cast<char>((x >> 13) ^ (x >> 5));
    }
    return bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
