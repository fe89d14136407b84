/*
 * Writes through one stdio stream opened by open(). Each window from getPart opens its own stream
 * on the stored path, so windows do not share the writer's position.
 */
#include "core/io/FileWriter.h"

#include <sys/types.h>

#include "core/io/FilePart.h"

namespace Vantor {
namespace IO {

FileWriter::~FileWriter()
{
    FileWriter::close();
}

bool FileWriter::open(const std::string& path, bool create)
{
    FileWriter::close();
    m_path = path;
    // "wb" creates or truncates the file, while "r+b" fails when the file does not exist.
    m_HFile = std::fopen(path.c_str(), create ? "wb" : "r+b");
    return m_HFile != nullptr;
}

std::shared_ptr<FilePart> FileWriter::getPart(std::int64_t pos, std::int64_t len)
{
    if (pos < 0 || len < 0) return nullptr;
    auto part = std::make_shared<FilePart>();
    // Opened for update, so the window can write without truncating the file.
    if (!part->open(m_path, "r+b")) return nullptr;
    part->setLength(static_cast<std::size_t>(len));
    part->setPos(pos);
    return part;
}

bool FileWriter::seek(std::int64_t pos, int origin)
{
    return m_HFile != nullptr && ::fseeko(m_HFile, static_cast<off_t>(pos), origin) == 0;
}

void FileWriter::close()
{
    if (m_HFile != nullptr) std::fclose(m_HFile);
    m_HFile = nullptr;
}

bool FileWriter::write(const void* data, std::size_t len)
{
    // A short write counts as a failure, and the stream's position has still moved by what was
    // written.
    return m_HFile != nullptr && std::fwrite(data, 1, len, m_HFile) == len;
}

}  // namespace IO
}  // namespace Vantor
