/*
 * Thin static helpers over boost::filesystem and POSIX calls; they keep no state.
 */
#include "core/io/Directory.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <unistd.h>

namespace Vantor {
namespace IO {

namespace fs = boost::filesystem;

bool Directory::Exists(const std::string& folder)
{
    return fs::exists(folder);
}

std::string Directory::pathCombin(const std::string& a, const std::string& b)
{
    const bool trailing = !a.empty() && a.back() == '/';
    const bool leading = !b.empty() && b.front() == '/';
    // "a/" and "/b" give "a/b"; only one separator is dropped from each side, so "a//" and "b"
    // give "a//b".
    return a.substr(0, a.size() - (trailing ? 1 : 0)) + "/" + b.substr(leading ? 1 : 0);
}

bool Directory::mkdir(const std::string& path)
{
    return Exists(path) || createDirectory(path);
}

bool Directory::createDirectory(const std::string& ps)
{
    return fs::create_directories(ps);
}

bool Directory::syncFolderOf(const std::string& p)
{
    const fs::path parent = fs::path(p).parent_path();
    // A bare file name has an empty parent, which means the current folder.
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace IO
}  // namespace Vantor
