#pragma once

#include <optional>
#include <string>

namespace refserver {

// A folder that names from requests cannot leave. A name is a relative path of plain parts
// ("a/b.txt": no empty, "." or ".." part, no NUL, not absolute); its first part must not start
// with '.' (the server keeps its own state in hidden entries). Every folder on the way must be
// a real folder and the file a regular file: symbolic links are never followed.
class ConfinedFolder {
public:
    explicit ConfinedFolder(std::string root);

    const std::string& root() const { return m_root; }
    // True when `rel` is a name this folder accepts.
    static bool accepts(const std::string& rel);
    // The path of the existing regular file `rel`; nothing when there is none or the name is
    // not accepted.
    std::optional<std::string> existingFile(const std::string& rel) const;
    // The path where the file `rel` is written, its folders created; nothing when the name is
    // not accepted or something on the way is not a real folder (or the file not a regular
    // file). Throws std::system_error when a folder cannot be created.
    std::optional<std::string> fileForWriting(const std::string& rel) const;

private:
    std::optional<std::string> reach(const std::string& rel, bool create) const;

    const std::string m_root;
};

}  // namespace refserver
