/*
 * Builds the JSON listing of the data folder from a directory walk and the upload ledger. list
 * reads the ledger once into a map keyed by pathSvr, then walks the root's entries. fileEntry and
 * folderEntry build the entries, and both pass each file to describeFile. describeFile adds the
 * file's size, its pathSvr, an f_id made by KeyCipher::md5Hex, an md5 when the ledger holds one
 * for that length, and the encryption fields.
 */
#include "server/reference/Catalog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "server/contract/FileEncryptor.h"
#include "server/contract/KeyCipher.h"
#include "server/reference/DownloadFiles.h"

namespace refserver {

namespace fs = std::filesystem;

namespace {

// The entries of `folder` in name order; links and unreadable entries are left out.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // The walk stops at its first error and keeps what it had read, so a folder that cannot be
    // opened lists as empty.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->is_symlink(error))
            entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return entries;
}

bool isHidden(const fs::path& name) {
    return name.filename().string().front() == '.';
}

// A file no upload has left unfinished.
bool isComplete(const Catalog::Uploads& uploads, const std::string& pathSvr) {
    // A pathSvr with no upload in the ledger counts as complete, so a file put there by hand is
    // listed as complete.
    const auto upload = uploads.find(pathSvr);
    return upload == uploads.end() || upload->second.complete();
}

}  // namespace

Catalog::Catalog(const ConfinedFolder& data, const UploadLedger& ledger, bool encrypted)
    : m_data(data), m_ledger(ledger), m_encrypted(encrypted) {}

Json::Value Catalog::list(const std::string& baseUrl) const {
    const Uploads uploads = m_ledger.uploadsByPath();
    Json::Value answer;
    answer["files"] = Json::Value(Json::arrayValue);
    answer["folders"] = Json::Value(Json::arrayValue);
    for (const fs::directory_entry& entry : entriesOf(m_data.root())) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        // Names starting with '.' hold the server's state and are never listed; every other listed
        // name is one a later download accepts.
        if (isHidden(name) || !ConfinedFolder::accepts(name))
            continue;
        if (entry.is_regular_file(error))
            answer["files"].append(fileEntry(name, entry.file_size(error), baseUrl, uploads));
        else if (entry.is_directory(error))
            answer["folders"].append(folderEntry(name, baseUrl, uploads));
    }
    return answer;
}

Json::Value Catalog::fileEntry(const std::string& name, std::uint64_t size, const std::string& baseUrl,
                               const Uploads& uploads) const {
    Json::Value entry;
    entry["kind"] = "file";
    entry["name"] = name;
    entry["size"] = Json::UInt64(size);
    entry["complete"] = isComplete(uploads, name);
    Json::Value command;
    command["fileUrl"] = baseUrl + DownloadFiles::kPrefix + urlPath(name);
    describeFile(command, name, size, uploads);
    if (command.isMember("md5"))
        entry["md5"] = command["md5"];
    entry["command"] = command;
    return entry;
}

Json::Value Catalog::folderEntry(const std::string& name, const std::string& baseUrl, const Uploads& uploads) const {
    Json::Value files(Json::arrayValue);
    Json::Value emptyFolders(Json::arrayValue);
    std::uint64_t total = 0;
    bool complete = true;
    // Depth first: a folder's files in name order, then its folders one after the other.
    std::vector<std::string> pending{""};
    // pending is a stack of paths relative to `name`, where "" stands for the folder itself.
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        const auto entries = entriesOf(fs::path(m_data.root()) / name / rel);
        // An empty subfolder has no file to carry its path, so it is listed in "folders"; the top
        // folder itself ("") never is.
        if (entries.empty() && !rel.empty())
            emptyFolders.append(Json::Value(Json::objectValue))["pathRel"] = rel;
        std::vector<std::string> folders;
        for (const fs::directory_entry& entry : entries) {
            const std::string childRel = (rel.empty() ? "" : rel + "/") + entry.path().filename().string();
            const std::string pathSvr = name + "/" + childRel;
            std::error_code error;
            // Only the first part of pathSvr has the '.' rule, and `name` already passed it, so
            // "top/sub/.x" is accepted and listed.
            if (!ConfinedFolder::accepts(pathSvr))
                continue;
            // Subfolders are gathered rather than walked at once, so a folder's own files come
            // before any file of its subfolders.
            if (entry.is_directory(error)) {
                folders.push_back(childRel);
                continue;
            }
            if (!entry.is_regular_file(error))
                continue;
            const std::uint64_t size = entry.file_size(error);
            Json::Value file;
            file["pathRel"] = childRel;
            file["nameLoc"] = entry.path().filename().string();
            describeFile(file, pathSvr, size, uploads);
            files.append(file);
            total += size;
            complete = complete && isComplete(uploads, pathSvr);
        }
        // The folders are pushed in reverse so the stack pops them in name order: "a","b" are
        // pushed as "b","a", and "a" is walked first.
        pending.insert(pending.end(), folders.rbegin(), folders.rend());
    }
    Json::Value command;
    // A folder's fileUrl is the single /folder endpoint; each of its files is named there by its
    // pathSvr.
    command["fileUrl"] = baseUrl + DownloadFiles::kFolder;
    command["lenSvr"] = Json::UInt64(total);
    command["pathSvr"] = name;
    command["f_id"] = contract::KeyCipher::md5Hex(name);
    command["files"] = files;
    command["folders"] = emptyFolders;
    Json::Value entry;
    entry["kind"] = "folder";
    entry["name"] = name;
    entry["size"] = Json::UInt64(total);
    entry["fileCount"] = files.size();
    entry["complete"] = complete;
    entry["command"] = command;
    return entry;
}

void Catalog::describeFile(Json::Value& command, const std::string& pathSvr, std::uint64_t size,
                           const Uploads& uploads) const {
    command["lenSvr"] = Json::UInt64(size);
    command["pathSvr"] = pathSvr;
    command["f_id"] = contract::KeyCipher::md5Hex(pathSvr);
    // The digest of an upload checked whole, while the file still has the upload's length.
    const auto upload = uploads.find(pathSvr);
    // An md5 is given only when the upload finished, recorded a digest, and the file's size still
    // equals its lenLoc; a file rewritten to another length gets none.
    if (upload != uploads.end() && upload->second.complete() && !upload->second.md5.empty() &&
        upload->second.lenLoc == size)
        command["md5"] = upload->second.md5;
    if (!m_encrypted)
        return;
    command["encrypt"] = true;
    // lenLocSec is the size of the encrypted copy that DownloadFiles serves, computed from the
    // plain size alone.
    command["lenLocSec"] = Json::UInt64(contract::FileEncryptor::encryptedLength(size));
    command["blockSize"] = Json::UInt64(DownloadFiles::kEncryptBlock);
}

std::string Catalog::urlPath(const std::string& pathSvr) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : pathSvr) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // Any other byte becomes '%' and two uppercase hex digits; e.g. a space gives "%20"
            // and UTF-8 'é' gives "%C3%A9".
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}  // namespace refserver
