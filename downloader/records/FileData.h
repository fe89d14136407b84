#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include <json/json.h>

#include "core/http/ResourceVersion.h"
#include "core/io/ChosenFolder.h"

#include "downloader/ErrorCode.h"
#include "downloader/channel/AppConfig.h"
#include "downloader/records/DownType.h"

namespace brannix {

// One download item (a file, or a bare URL), as the item reader built it from the page's
// command: knows where the file goes and where its block database lives (ItemStore reads and
// writes it), and writes itself back to JSON for the page. Always held by shared
// pointer.
class FileData {
public:
    // A record with a fresh id of 32 lower-case hex digits. `cfg` is the connection's
    // configuration as it was at creation (a default one when null).
    explicit FileData(std::shared_ptr<const AppConfig> cfg);
    virtual ~FileData() = default;
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;

    // Adds the record's members to `out`, which already holds "name".
    virtual void toJson(Json::Value& out) const;

    // Adds every member of `v` as text; names already present keep their value.
    void setFields(const Json::Value& v);
    // The same for a JSON object given as text; unparsable text does nothing.
    void setFields(const std::string& text);
    // Adds or overwrites every entry.
    void mergeFields(const std::map<std::string, std::string>& values);
    // The same for a JSON object given as text; empty or unparsable text does nothing.
    void mergeFields(const std::string& text);
    // Adds or overwrites every member of `v` (null does nothing).
    void mergeFields(const Json::Value& v);
    // Names `m_pathDB` next to `m_pathLoc` from the id, as the configuration's "CfgFile" says.
    void genCfgPath();
    // The block database path of an item `id` whose file is `pathLoc`, under `cfg`.
    static std::string cfgPathOf(const AppConfig& cfg, const std::string& pathLoc, const std::string& id);

    // The download folder below which the item's files and folders are made and opened without
    // following links (`m_downloadFolder`).
    Vantor::IO::ChosenFolder chosenFolder() const { return Vantor::IO::ChosenFolder(m_downloadFolder); }
    // Makes the folders that hold `m_pathLoc` below the download folder; the item's failure code
    // when that is refused (localFault).
    std::optional<ErrorCode> makeTargetFolder() const;
    // The failure code of a local path that could not be opened or made, from its errno: 16 for a
    // folder of another user, 15 for a full disk, else 2.
    static ErrorCode localFault(int error);

    // The last part of a name from outside split at '/' and '\', skipping empty, "." and ".."
    // parts; empty when nothing is left or the name holds a NUL.
    static std::string reduceName(const std::string& name);

    std::int64_t getLenLoc() const { return m_lenLoc.load(); }
    std::int64_t getLenSvr() const { return m_lenSvr; }
    // The bytes fetched from the server: `m_lenSvrSec` when encrypted, else `m_lenSvr`.
    std::int64_t fetchLength() const { return m_encrypt ? m_lenSvrSec : m_lenSvr; }
    const std::string& getId() const { return m_id; }
    const std::string& getPathLoc() const { return m_pathLoc; }
    const std::string& getPathDB() const { return m_pathDB; }
    DownType getType() const { return m_type; }
    const AppConfig& config() const { return *m_cfg; }
    const std::shared_ptr<const AppConfig>& configPtr() const { return m_cfg; }

    DownType m_type = dtFile;
    // The database at `m_pathDB` was found to belong to another id (ItemStore::loadFile).
    bool m_dbOtherItem = false;
    bool m_complete = false;
    bool m_acceptRange = false;
    bool m_queried = false;
    bool m_existed = false;
    bool m_encrypt = false;
    int m_idSql = 0;
    int m_errCode = 0;
    // The libcurl result of the last failed block request; written by the block threads.
    std::atomic<int> m_errCodeCurl{0};
    std::string m_id;
    std::string f_id;
    std::int64_t m_lenSvr = 0;
    std::int64_t m_lenSvrSec = 0;
    std::atomic<std::int64_t> m_lenLoc{0};
    int m_blockCount = 0;
    int m_blockSize = 0;
    std::string m_pathLoc;
    std::string m_pathSvr;
    std::string m_pathRel;
    std::string m_pathDB;
    // The folder the user chose for the item ("folderLoc", else the configured download folder);
    // a folder's files inherit their folder's.
    std::string m_downloadFolder;
    std::string m_nameLoc;
    std::string m_nameCustom;
    std::string m_url;
    std::map<std::string, std::string> m_fields;
    // The MD5 the whole file must have (32 lower-case hex digits); empty when none was given.
    std::string m_md5;
    // The version of the file on the server that the bytes received so far are of.
    std::shared_ptr<ResourceVersion> m_version = std::make_shared<ResourceVersion>();

protected:
    // The fields as a JSON object, or null when there are none.
    Json::Value fieldsJson() const;

    std::shared_ptr<const AppConfig> m_cfg;
};

}  // namespace brannix
