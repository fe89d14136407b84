/*
 * Reads a file through stdio; getPart gives each window its own stream on the same path, so
 * windows do not move this reader's position.
 */
#include "core/io/FileReader.h"

#include <sys/types.h>

#include "core/io/FilePart.h"

namespace Vantor {
namespace IO {

FileReader::~FileReader()
{
    FileReader::close();
}

bool FileReader::open(const std::string& path)
{
    FileReader::close();
    m_pathLoc = path;
    m_HFile = std::fopen(path.c_str(), "rb");
    return m_HFile != nullptr;
}

bool FileReader::seek(std::int64_t pos)
{
    return m_HFile != nullptr && ::fseeko(m_HFile, static_cast<off_t>(pos), SEEK_SET) == 0;
}

std::shared_ptr<FilePart> FileReader::getPart(std::int64_t pos, std::int64_t len)
{
    if (pos < 0 || len < 0) return nullptr;
    auto part = std::make_shared<FilePart>();
    // Order matters: open, then length, then position (which seeks the window's stream), then a
    // read of that many bytes.
    if (!part->open(m_pathLoc, "rb")) return nullptr;
    part->setLength(static_cast<std::size_t>(len));
    part->setPos(pos);
    if (!part->read()) return nullptr;
    return part;
}

void FileReader::close()
{
    if (m_HFile != nullptr) std::fclose(m_HFile);
    m_HFile = nullptr;
}

}  // namespace IO
}  // namespace Vantor
