/*
 * Maps request names onto paths below one root. accepts checks the shape of the name. reach then
 * walks the parts one folder at a time with lstat, creating missing folders when asked. The two
 * public lookups check what sits at the end. lstat does not follow links, so a link on the way or
 * at the end is neither folder nor regular file and is refused.
 */
#include "server/reference/ConfinedFolder.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "server/contract/ServerPath.h"

namespace refserver {

namespace {

enum class Kind { missing, folder, regular, other };

Kind kindOf(const std::string& path) {
    struct stat status {};
    // Any lstat failure, not only a missing entry, reads as missing.
    if (::lstat(path.c_str(), &status) != 0)
        return Kind::missing;
    if (S_ISDIR(status.st_mode))
        return Kind::folder;
    return S_ISREG(status.st_mode) ? Kind::regular : Kind::other;
}

}  // namespace

ConfinedFolder::ConfinedFolder(std::string root) : m_root(std::move(root)) {}

bool ConfinedFolder::accepts(const std::string& rel) {
    const auto parts = contract::ServerPath::partsOf(rel);
    // partsOf gives at least one part and no empty part, so front().front() has a character to
    // read; only the first part is checked, so "a/.b" passes.
    return parts && parts->front().front() != '.';
}

std::optional<std::string> ConfinedFolder::existingFile(const std::string& rel) const {
    const auto path = reach(rel, false);
    if (!path || kindOf(*path) != Kind::regular)
        return std::nullopt;
    return path;
}

std::optional<std::string> ConfinedFolder::fileForWriting(const std::string& rel) const {
    const auto path = reach(rel, true);
    if (!path)
        return std::nullopt;
    const Kind kind = kindOf(*path);
    if (kind != Kind::missing && kind != Kind::regular)
        return std::nullopt;
    return path;
}

std::optional<std::string> ConfinedFolder::reach(const std::string& rel, bool create) const {
    if (!accepts(rel))
        return std::nullopt;
    const auto parts = *contract::ServerPath::partsOf(rel);
    std::string path = m_root;
    // Only the folders on the way are checked here and the last part is left to the caller; e.g.
    // "a/b/c.txt" checks root/a and root/a/b.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        Kind kind = kindOf(path);
        if (kind == Kind::missing && create) {
            // EEXIST covers a folder that appeared between lstat and mkdir; kindOf then checks
            // what is really there.
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::system_error(errno, std::generic_category(), "mkdir " + path);
            kind = kindOf(path);
        }
        if (kind != Kind::folder)
            return std::nullopt;
    }
    return path + "/" + parts.back();
}

}  // namespace refserver
