/*
 * Records each upload by id in a map guarded by m_mutex and mirrors every change to a JSON file in
 * the data folder's .state folder, read back at construction. A block goes admit (check the path,
 * start or match the upload, size the file), then an unlocked write of its bytes, then
 * addUnlessWhole; only a block that would complete the file goes on to checkWhole, which hashes
 * it. State files are always written while the lock is held.
 */
#include "server/reference/UploadLedger.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "server/contract/KeyCipher.h"
#include "server/contract/WritableFile.h"

namespace refserver {

namespace fs = std::filesystem;

namespace {

// Each upload's state is <id>.json here; load() takes the id back from the file's stem.
constexpr char kStateFolder[] = ".state";
constexpr char kSuffix[] = ".json";

// Empty indentation gives the one-line JSON stored in state files.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

}  // namespace

UploadLedger::UploadLedger(const ConfinedFolder& data)
    : m_data(data), m_stateDir((fs::path(data.root()) / kStateFolder).string()) {
    // The folder must exist before load() iterates it.
    fs::create_directories(m_stateDir);
    load();
}

UploadLedger::Outcome UploadLedger::write(const contract::BlockPost::Block& block, const std::string& pathSvr,
                                          std::string_view bytes) {
    const std::string path = admit(block.id, pathSvr, block.lenLoc);
    // The file already has its full length from admit(), so the bytes land at their offset without
    // the lock held.
    contract::WritableFile(path, false).writeAt(block.offset, bytes);
    // E.g. offset 1048576 with 1048576 bytes gives end 2097152.
    const std::uint64_t end = block.offset + bytes.size();
    return addUnlessWhole(block, end) ? checkWhole(block, path, end) : Outcome::stored;
}

bool UploadLedger::addUnlessWhole(const contract::BlockPost::Block& block, std::uint64_t end) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_uploads.find(block.id);
    // Another id took the file over meanwhile: its state is the one that counts.
    if (upload == m_uploads.end())
        return false;
    // Works on a copy: when the block would complete the file the stored ranges stay unchanged,
    // and the finished state is saved only together with its MD5 in checkWhole. E.g. lenLoc
    // 3145728, held [0,2097152), block [2097152,3145728): the length reaches lenLoc, true is
    // returned and nothing is saved.
    contract::ByteRanges ranges = upload->second.ranges;
    ranges.add(block.offset, end);
    if (ranges.contiguousLength() >= upload->second.lenLoc)
        return true;
    upload->second.ranges = ranges;
    save(block.id, upload->second);
    return false;
}

// The file is hashed outside the lock: other uploads go on meanwhile, and this one is not
// complete before its digest is known.
UploadLedger::Outcome UploadLedger::checkWhole(const contract::BlockPost::Block& block, const std::string& path,
                                               std::uint64_t end) {
    const std::string md5 = contract::KeyCipher::fileMd5Hex(path);
    // Only an MD5 can be compared: a client may send another digest ("CryptoType") or none.
    const bool differs = block.fileMd5 && contract::KeyCipher::isMd5Hex(*block.fileMd5) &&
                         !boost::algorithm::iequals(*block.fileMd5, md5);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_uploads.find(block.id);
    // The upload was taken over meanwhile; its file and state belong to the other id and are left
    // alone.
    if (upload == m_uploads.end())
        return differs ? Outcome::fileDiffers : Outcome::stored;
    // The state goes before the file, so a later upload of the same path starts from byte 0.
    if (differs) {
        forget(upload);
        std::error_code error;
        fs::remove(path, error);
        return Outcome::fileDiffers;
    }
    upload->second.ranges.add(block.offset, end);
    upload->second.md5 = md5;
    save(block.id, upload->second);
    return Outcome::stored;
}

std::string UploadLedger::admit(const std::string& id, const std::string& pathSvr, std::uint64_t lenLoc) {
    // The name is checked before the lock, so a refused name changes nothing.
    const auto path = m_data.fileForWriting(pathSvr);
    if (!path)
        throw std::invalid_argument("pathSvr names no file inside the data folder");
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto known = m_uploads.find(id);
    // A known id keeps its file as it is; only the path and length are compared.
    if (known != m_uploads.end()) {
        if (known->second.pathSvr != pathSvr || known->second.lenLoc != lenLoc)
            throw std::invalid_argument("the block's pathSvr or lenLoc differs from its upload's");
        return *path;
    }
    // A new id sizes the file to lenLoc, then drops every other id recorded for the same path and
    // saves its empty state before any byte counts.
    contract::WritableFile(*path, false).resize(lenLoc);
    forgetOthersOf(id, pathSvr);
    Upload& upload = m_uploads[id];
    upload.pathSvr = pathSvr;
    upload.lenLoc = lenLoc;
    save(id, upload);
    return *path;
}

void UploadLedger::forgetOthersOf(const std::string& id, const std::string& pathSvr) {
    // forget() returns the next iterator, so entries can be erased while walking.
    for (auto upload = m_uploads.begin(); upload != m_uploads.end();) {
        if (upload->first != id && upload->second.pathSvr == pathSvr) {
            upload = forget(upload);
        } else {
            ++upload;
        }
    }
}

std::map<std::string, UploadLedger::Upload>::iterator
UploadLedger::forget(std::map<std::string, Upload>::iterator upload) {
    // The result is ignored: a state file already missing changes nothing.
    std::remove(stateFile(upload->first).c_str());
    return m_uploads.erase(upload);
}

std::uint64_t UploadLedger::lengthOf(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_uploads.find(id);
    return upload == m_uploads.end() ? 0 : upload->second.ranges.contiguousLength();
}

// The lock covers only the map; the file size is read after it is released, and the returned id is
// empty then.
UploadLedger::Held UploadLedger::heldOf(const std::string& pathSvr) const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, upload] : m_uploads)
            if (upload.pathSvr == pathSvr)
                return {id, upload.ranges.contiguousLength()};
    }
    const auto path = m_data.existingFile(pathSvr);
    std::error_code error;
    // The error_code overload makes a file that vanished count as 0 instead of throwing.
    const std::uint64_t size = path ? fs::file_size(*path, error) : 0;
    return {std::string(), error ? 0 : size};
}

std::map<std::string, UploadLedger::Upload> UploadLedger::uploadsByPath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Upload> byPath;
    for (const auto& [id, upload] : m_uploads)
        byPath.emplace(upload.pathSvr, upload);
    return byPath;
}

// Written to a temporary file and renamed over the old state, so a crash leaves one or the other.
void UploadLedger::save(const std::string& id, const Upload& upload) const {
    const std::string target = stateFile(id);
    const std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << compact(toJson(upload));
        // Checked after the write so a failed stream is reported with errno before the rename.
        if (!out)
            throw std::system_error(errno, std::generic_category(), "write " + temporary);
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error)
        throw std::system_error(error, "rename " + temporary);
}

void UploadLedger::load() {
    for (const auto& entry : fs::directory_iterator(m_stateDir)) {
        const fs::path file = entry.path();
        // Skips leftover "<id>.json.tmp" files, whose extension is ".tmp".
        if (file.extension() != kSuffix || !entry.is_regular_file())
            continue;
        std::ifstream in(file, std::ios::binary);
        Json::Value value;
        Json::CharReaderBuilder reader;
        std::string errors;
        // A parse failure or a state fromJson rejects is skipped with a note, not fatal.
        const auto upload = Json::parseFromStream(reader, in, &value, &errors) ? fromJson(value) : std::nullopt;
        if (upload)
            m_uploads[file.stem().string()] = *upload;
        else
            std::cerr << "transfer_server: skipping unreadable upload state " << file.filename().string() << std::endl;
    }
}

std::string UploadLedger::stateFile(const std::string& id) const {
    return m_stateDir + "/" + id + kSuffix;
}

Json::Value UploadLedger::toJson(const Upload& upload) {
    Json::Value value;
    value["pathSvr"] = upload.pathSvr;
    value["lenLoc"] = Json::UInt64(upload.lenLoc);
    Json::Value ranges(Json::arrayValue);
    for (const auto& [start, end] : upload.ranges.spans()) {
        Json::Value span(Json::arrayValue);
        span.append(Json::UInt64(start));
        span.append(Json::UInt64(end));
        ranges.append(span);
    }
    value["ranges"] = ranges;
    // An empty md5 is left out, so fromJson finds no "md5" member.
    if (!upload.md5.empty())
        value["md5"] = upload.md5;
    return value;
}

std::optional<UploadLedger::Upload> UploadLedger::fromJson(const Json::Value& value) {
    // A stored pathSvr that ConfinedFolder no longer accepts makes the whole state unreadable.
    if (!value.isObject() || !value["pathSvr"].isString() || !value["lenLoc"].isUInt64() || !value["ranges"].isArray() ||
        !ConfinedFolder::accepts(value["pathSvr"].asString()))
        return std::nullopt;
    Upload upload;
    upload.pathSvr = value["pathSvr"].asString();
    upload.lenLoc = value["lenLoc"].asUInt64();
    for (const Json::Value& span : value["ranges"]) {
        if (!span.isArray() || span.size() != 2 || !span[0].isUInt64() || !span[1].isUInt64())
            return std::nullopt;
        // Ends are clamped to lenLoc, e.g. [0,5000] with lenLoc 4096 becomes [0,4096).
        upload.ranges.add(span[0].asUInt64(), std::min(span[1].asUInt64(), upload.lenLoc));
    }
    if (value.isMember("md5")) {
        if (!value["md5"].isString() || !contract::KeyCipher::isMd5Hex(value["md5"].asString()))
            return std::nullopt;
        // Stored in lower case so comparisons and saved state are uniform.
        upload.md5 = boost::algorithm::to_lower_copy(value["md5"].asString());
    }
    return upload;
}

}  // namespace refserver
