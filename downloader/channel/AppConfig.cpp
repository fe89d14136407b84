/*
 * Implements the download configuration's limits and naming: a cap on threads, a per-thread share
 * of the speed limit, and local file and folder names cut to configured lengths with a short
 * digest of the original name appended.
 */
#include "downloader/channel/AppConfig.h"

#include <algorithm>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>

#include "core/encoding/Encoder.h"
#include "core/util/StringTool.h"
#include "engine/command/BlockSize.h"

namespace brannix {

namespace {

// `name` split into stem and extension; the extension runs from the last "." of the final
// path element, dot included.
std::pair<std::string, std::string> splitExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder, so "a.b/c" has no extension, while
    // "x.tar.gz" splits into "x.tar" and ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// The first `count` characters of UTF-8 text.
std::string firstChars(const std::string& utf8, int count)
{
    const Encoder encoder;
    std::wstring wide = encoder.from_utf8(utf8);
    // The cut is made on wide characters, so a multi-byte UTF-8 character is never split.
    wide.resize(std::min(wide.size(), static_cast<std::size_t>(count)));
    return encoder.to_utf8(wide);
}

}  // namespace

void AppConfig::setThreadCount(int n)
{
    // Only the upper end is capped here; readInit already keeps the value at 1 or more.
    m_threadCount = std::min(5, n);
}

void AppConfig::setFilePart(int n)
{
    m_blockSize = BlockSize::checked(n, "FilePart");
}

bool AppConfig::fileSizeMax(std::int64_t len) const
{
    return m_sizeLimit < len;
}

int AppConfig::speedLimit() const
{
    if (m_speedLimit <= 0) return 0;
    // Example: a limit of 3000000 with 3 block threads gives 1000000 per request; the max guards
    // against a thread count of 0.
    return m_speedLimit / std::max(1, m_threadBlock);
}

std::string AppConfig::fnameLimit(const std::string& name) const
{
    if (m_nameLimit.fileLen < 1) return name;
    const auto [stem, extension] = splitExtension(name);
    return firstChars(stem, m_nameLimit.fileLen) + extension;
}

std::string AppConfig::genFileName(const std::string& name) const
{
    if (name.empty()) return name;
    // Counted in bytes of the cleaned stem, while the cut keeps characters.
    const std::size_t len = splitExtension(StringTool::formatPath(name)).first.size();
    const int fileLen = m_nameLimit.fileLen;
    // Example: with fileLen 4, "abcdefgh.txt" (an 8-byte stem) becomes "abcd" plus the digest plus
    // ".txt"; a stem of 4 bytes or fewer keeps the name unchanged.
    if (fileLen <= 0 || static_cast<std::size_t>(fileLen) >= len) return name;
    const auto [stem, extension] = splitExtension(fnameLimit(name));
    // The digest is taken over the whole original name, not over the cut one.
    return stem + hashText(name) + extension;
}

std::string AppConfig::genFolderName(const std::string& name) const
{
    if (name.empty()) return name;
    std::string folder = StringTool::formatPath(name);
    if (m_nameLimit.folderLen > 0) folder = firstChars(folder, m_nameLimit.folderLen);
    return folder + hashText(name);
}

std::string AppConfig::hashText(const std::string& name) const
{
    const Encoder encoder;
    std::string digest;
    if (boost::algorithm::iequals(m_nameLimit.hash, "crc")) {
        digest = encoder.crc(name);
    } else if (boost::algorithm::iequals(m_nameLimit.hash, "md5")) {
        digest = encoder.md5(name, false);
    }
    // An unknown hash name leaves the digest empty, so nothing is appended; a hashLen of 4 keeps
    // the first four characters.
    return digest.substr(0, static_cast<std::size_t>(std::max(0, m_nameLimit.hashLen)));
}

}  // namespace brannix
