#pragma once

#include <string>

namespace Vantor {
namespace IO {

// Path joining, existence checks, directory creation and folder sync. File system errors other
// than "not found" surface as boost::filesystem::filesystem_error.
class Directory {
public:
    virtual ~Directory() = default;

    // True when the path exists, whatever its kind.
    static bool Exists(const std::string& folder);
    // `a` without one trailing "/", then "/", then `b` without one leading "/".
    static std::string pathCombin(const std::string& a, const std::string& b);
    // True at once when the path exists; otherwise creates it with its missing parents.
    static bool mkdir(const std::string& path);
    // Creates the directory with its missing parents; false when nothing had to be created.
    static bool createDirectory(const std::string& ps);
    // Makes the entries of the folder that holds the file path `p` durable on disk (a rename
    // into it survives a power cut): fsync of that folder. False when that fails.
    static bool syncFolderOf(const std::string& p);
};

}  // namespace IO
}  // namespace Vantor
