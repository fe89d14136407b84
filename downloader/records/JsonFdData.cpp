/*
 * Sets up URL-list folder records and derives folder names from page JSON.
 */
#include "downloader/records/JsonFdData.h"

#include "core/util/StringTool.h"

namespace brannix {

JsonFdData::JsonFdData(std::shared_ptr<const AppConfig> cfg) : FolderData(std::move(cfg))
{
    m_type = dtUrlFd;
}

std::string JsonFdData::folderName(const AppConfig& cfg, const Json::Value& name)
{
    const std::string text = name.isString() ? name.asString() : std::string();
    const std::string part = reduceName(StringTool::formatPath(text));
    // A non-string name, or one that reduces to nothing, returns empty without genFolderName.
    return part.empty() ? part : reduceName(cfg.genFolderName(part));
}

}  // namespace brannix
