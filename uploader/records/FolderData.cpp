#include "uploader/records/FolderData.h"

namespace quorel {

FolderData::FolderData()
{
    m_isFile = false;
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
