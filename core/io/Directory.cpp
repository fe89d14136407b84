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
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool Directory::GetDirectories(const std::string& folder, std::list<std::string>& folders)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        folders.push_back(entry.path().string());
    return true;
}

bool Directory::GetAllDirectories(const std::string& parent, std::list<std::string>& childs)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(parent))
        if (fs::is_directory(entry.symlink_status())) childs.push_back(entry.path().string());
    return true;
}

bool Directory::GetFiles(const std::wstring& folder, std::list<std::wstring>& files)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (fs::is_regular_file(entry.status())) files.push_back(entry.path().wstring());
    return true;
}

void Directory::GetAllFiles(const std::wstring& folder, std::list<std::wstring>& files)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (fs::is_regular_file(entry.status())) files.push_back(entry.path().wstring());
}

bool Directory::GetCurrentDirectory(std::wstring& path)
{
    path = GetCurrentDirectory();
    return true;
}

std::wstring Directory::GetCurrentDirectory()
{
    static const std::wstring first = fs::current_path().wstring();
    return first;
}

}  // namespace IO
}  // namespace Vantor
