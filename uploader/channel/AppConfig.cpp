/*
 * Implements the configuration's checks: the block size, the extension filter, and comparisons
 * against the file, folder-size and child-count limits. In every limit check, a limit of zero or
 * less means "no limit", and a value exceeds a limit only when strictly greater.
 */
#include "uploader/channel/AppConfig.h"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include "engine/command/BlockSize.h"

namespace quorel {

void AppConfig::setRangeSize(int v)
{
    m_blockSize = BlockSize::checked(v, "RangeSize");
}

void AppConfig::setFilter(const std::string& f)
{
    m_filter = f;
    if (f == "*") return;
    m_exts.clear();
    // Empty pieces are kept: "jpg,,png" gives three entries, one of them "", and an empty entry
    // matches every name in enableFile.
    boost::algorithm::split(m_exts, f, [](char c) { return c == ','; });
}

bool AppConfig::fileSizeMax(std::int64_t len) const
{
    // Strictly greater: with a limit of 100, a length of 100 passes and 101 exceeds.
    return (m_sizeLimit > 0 && m_sizeLimit < len) || (m_sizeLmtCustom > 0 && m_sizeLmtCustom < len);
}

std::int64_t AppConfig::fileSizeLimit() const
{
    if (m_sizeLimit > 0 && m_sizeLmtCustom > 0) return std::min(m_sizeLimit, m_sizeLmtCustom);
    // With the built-in limit at 100 GiB and no page limit, this gives 100 GiB; with neither set
    // (both 0 or less), it gives 0.
    return m_sizeLimit > 0 ? m_sizeLimit : std::max<std::int64_t>(m_sizeLmtCustom, 0);
}

bool AppConfig::fdSizeMax(std::int64_t len) const
{
    return m_fdSizeLimit >= 1 && m_fdSizeLimit < len;
}

bool AppConfig::fdChildMax(int count) const
{
    return m_fdChildLimit >= 1 && m_fdChildLimit < count;
}

bool AppConfig::fdCountMax(int count) const
{
    return m_childCount >= 1 && m_childCount < count;
}

bool AppConfig::enableFile(const std::string& name) const
{
    // An empty list accepts every name.
    if (m_exts.empty()) return true;
    for (const std::string& ext : m_exts) {
        if (boost::algorithm::iends_with(name, ext)) return true;
    }
    return false;
}

}  // namespace quorel
