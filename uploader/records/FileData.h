#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <json/json.h>

#include "uploader/channel/AppConfig.h"

namespace quorel {

// One file the page named: what the page sees as JSON, what a worker uploads, and what is saved
// next to the file (the resume file) so that a stopped upload continues where it ended.
class FileData : public std::enable_shared_from_this<FileData> {
public:
    // A new record with a fresh id of 32 lower-case hex digits.
    FileData();
    // A record with the id `id` (read back from a folder database).
    explicit FileData(std::string id);
    // A record for `path` inside the folder record `pid`; reads the file's size.
    FileData(const std::string& path, const std::string& pid);
    virtual ~FileData() = default;

    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;

    // Sets the path, its last component and the file's current size; a missing or unreadable
    // file throws a file-system error.
    void setPathLoc(const std::string& path);
    // Adds every member of the object `v` as text (a member that is not text-like gives "");
    // names already present keep their value. Anything but an object adds nothing.
    void setFields(const Json::Value& v);
    // The same for a JSON object given as text; empty or unparsable text does nothing.
    void setFields(const std::string& json);
    // Adds or overwrites every member of `v` (null does nothing).
    void mergeFields(const Json::Value& v);
    void mergeFields(const std::map<std::string, std::string>& values);
    // The fields as compact JSON text.
    std::string fieldsToStr() const;

    const std::string& getPathLoc() const { return m_pathLoc; }
    void setMd5(const std::string& md5) { m_md5 = md5; }
    std::int64_t getLenSvr() const { return m_lenSvr.load(); }
    void setLenSvr(std::int64_t len) { m_lenSvr.store(len); }
    std::int64_t getLenLoc() const { return m_lenLoc; }
    const std::map<std::string, std::string>& getFields() const { return m_fields; }

    // The record's JSON form as the page holds it, with the file's size as it is on disk now.
    void toJson(Json::Value& out) const;
    // The same form with the size `lenLoc` (a folder's files report the size they were scanned
    // with: that is what is hashed, counted and uploaded).
    void toJson(Json::Value& out, std::int64_t lenLoc) const;
    // That form as compact text appended to `out` (what the writer gives for it), without a tree
    // of values: a folder's form lists every file.
    void appendJsonText(std::string& out, std::int64_t lenLoc) const;
    // Writes the JSON form to the resume file `m_pathCfg`; failures are ignored.
    virtual void saveCfg();
    // Reads the resume file back when it exists, parses and still describes the same file and id.
    virtual void loadCfg();

    // The resume path next to the item: <dir>/<stem>.<6 hex digits of the id's CRC-32>.db.
    std::string genCfgPath() const;

    bool m_isFile = true;
    int m_sqlID = 0;
    std::atomic<std::int64_t> m_lenSvr{0};
    std::int64_t m_lenLoc = 0;
    std::string m_pathLoc;
    std::string m_nameLoc;
    std::string m_pathSvr;
    std::string m_pathRel;
    std::string m_pathCfg;
    std::string m_md5;
    std::string m_id;
    std::string m_pid;
    std::string m_pidRoot;
    int m_blockSize = BlockSize::kDefault;
    int m_blockCount = 0;
    std::map<std::string, std::string> m_fields;
    // The connection's configuration as it was when the record was made; never changed after.
    std::shared_ptr<const AppConfig> m_cfg;

protected:
    // The file's size now, or the stored size when it can no longer be read.
    std::int64_t sizeOnDisk() const;
    // The request token for "init"; empty without a configuration or with tokens off.
    std::string initToken() const;
    // The fields as a JSON object, or null when there are none.
    Json::Value fieldsJson() const;
};

}  // namespace quorel
