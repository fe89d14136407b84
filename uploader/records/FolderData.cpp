/*
 * Folder records: marked as not files, with path trimming and the short selection form.
 */
#include "uploader/records/FolderData.h"

namespace quorel {

FolderData::FolderData()
{
    m_isFile = false;
}

std::string FolderData::withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void FolderData::toJsonMin(Json::Value& out) const
{
    out["id"] = m_id;
    out["nameLoc"] = m_nameLoc;
    out["pathLoc"] = m_pathLoc;
    out["token"] = initToken();
    out["fields"] = fieldsJson();
}

}  // namespace quorel
