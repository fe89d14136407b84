/*
 * Checks names taken from requests. A relative path is split on '/', and every part must pass
 * isPlainName.
 */
#include "server/contract/ServerPath.h"

#include <algorithm>

namespace contract {

bool ServerPath::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::vector<std::string>> ServerPath::partsOf(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs once past the last '/', so "a/" yields an empty last part and is refused, and
    // "" is refused as one empty part.
    while (start <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        std::string part = rel.substr(start, end - start);
        if (!isPlainName(part))
            return std::nullopt;
        parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

}  // namespace contract
