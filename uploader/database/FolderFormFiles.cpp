#include "uploader/database/FolderFormFiles.h"

#include "core/util/LargeText.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace {

// More than the form of a file with long names takes; a longer one still fits, by the text's own
// growth.
const std::size_t kRoomPerFile = 64 * 1024;

}  // namespace

FolderFormFiles::FolderFormFiles(const FolderData& fd)
    : m_blockSize(fd.m_blockSize), m_cfg(fd.m_cfg), m_text(opening())
{
}

const char* FolderFormFiles::opening()
{
    return "{\"files\":[";
}

void FolderFormFiles::add(FileData& f)
{
    if (f.m_cfg != m_cfg) f.m_cfg = m_cfg;
    f.m_blockSize = m_blockSize;
    LargeText::reserveRoom(m_text, kRoomPerFile);
    if (m_count++ > 0) m_text += ',';
    f.appendJsonText(m_text, f.m_lenLoc);
}

}  // namespace quorel
