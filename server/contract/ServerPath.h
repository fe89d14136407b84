#pragma once

#include <optional>
#include <string>
#include <vector>

namespace contract {

// Names that requests give for files below a server's folder.
class ServerPath {
public:
    // One name that can stand for a file directly inside a folder: not empty, not "." or "..",
    // no '/', no NUL.
    static bool isPlainName(const std::string& name);
    // A relative path of plain names joined by '/' (no empty, "." or ".." part, no NUL, no
    // leading '/'); its parts, or nothing when it is not one.
    static std::optional<std::vector<std::string>> partsOf(const std::string& rel);
    static bool isRelativePath(const std::string& rel) { return partsOf(rel).has_value(); }
};

}  // namespace contract
