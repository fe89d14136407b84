/*
 * Makes folder records and cleans relative paths from outside. The constructor marks the record as
 * a folder, and toJson extends the file record's JSON with the folder's counts. cleanRelPath
 * rebuilds a path part by part, dropping the parts that cannot appear in a local path.
 */
#include "downloader/records/FolderData.h"

#include "core/util/StringTool.h"

namespace brannix {

FolderData::FolderData(std::shared_ptr<const AppConfig> cfg) : FileData(std::move(cfg))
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

std::string FolderData::cleanRelPath(const std::string& rel)
{
    if (rel.find('\0') != std::string::npos) return std::string();
    std::string joined;
    std::string part;
    const auto endPart = [&joined, &part] {
        // Each part is cleaned before it is tested, so a part that cleans down to empty, "." or
        // ".." is dropped as well.
        const std::string cleaned = StringTool::formatPath(part);
        part.clear();
        if (cleaned.empty() || cleaned == "." || cleaned == "..") return;
        if (!joined.empty()) joined += '/';
        joined += cleaned;
    };
    for (const char c : rel) {
        if (c == '/' || c == '\\') {
            endPart();
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so it is ended here. For "x\..\y/" the result is
    // "x/y".
    endPart();
    return joined;
}

}  // namespace brannix
