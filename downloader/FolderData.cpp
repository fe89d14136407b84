/*
 * Builds a folder item as a file record typed dtFolder whose JSON adds its file and completion
 * counts and an "fdTask" marker.
 */
#include "downloader/FolderData.h"

namespace brannix {

FolderData::FolderData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat)
    : FileData(std::move(cfg), std::move(nat))
{
    m_type = dtFolder;
}

void FolderData::toJson(Json::Value& out) const
{
    FileData::toJson(out);
    out["fileCount"] = m_fileCount;
    out["cmpCount"] = m_cmpCount.load();
    out["fdTask"] = true;
}

}  // namespace brannix
