#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <json/json.h>

#include "server/reference/ConfinedFolder.h"
#include "server/reference/UploadLedger.h"

namespace refserver {

// GET /list: what the data folder holds, top level only, as the page shows it and as brannix
// takes it. Each regular file is a file entry, each folder a folder entry with every file
// below it; hidden top-level entries (the server's state) and symbolic links are left out.
// Each entry's "command" carries the server side of brannix's download command: a file's
// "fileUrl", "lenSvr", "pathSvr", "f_id" (for "add_file"/"down_file"), a folder's "fileUrl",
// "lenSvr", "pathSvr", "f_id", "files" and "folders" (for "init_folder"), and for encrypted
// downloads "encrypt", "lenLocSec" and "blockSize" on each file. A file whose upload was
// checked whole has its "md5" on its entry and on its command (a folder's: on its "files").
// A file put there by hand, or changed to another length since, has none.
class Catalog {
public:
    // Uploads by their file ("pathSvr").
    using Uploads = std::map<std::string, UploadLedger::Upload>;

    // `baseUrl` is "http://host:port", the server as brannix reaches it.
    Catalog(const ConfinedFolder& data, const UploadLedger& ledger, bool encrypted);

    Json::Value list(const std::string& baseUrl) const;

private:
    Json::Value fileEntry(const std::string& name, std::uint64_t size, const std::string& baseUrl,
                          const Uploads& uploads) const;
    Json::Value folderEntry(const std::string& name, const std::string& baseUrl, const Uploads& uploads) const;
    // Adds the server side of one file's download to `command`.
    void describeFile(Json::Value& command, const std::string& pathSvr, std::uint64_t size,
                      const Uploads& uploads) const;
    // Percent-encodes every byte of `pathSvr` but unreserved ones and '/'.
    static std::string urlPath(const std::string& pathSvr);

    const ConfinedFolder& m_data;
    const UploadLedger& m_ledger;
    const bool m_encrypted;
};

}  // namespace refserver
