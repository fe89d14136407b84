/*
 * Keeps received upload blocks on disk under the root directory, one file per id, and tracks in a
 * mutex-guarded map which byte ranges of each id have arrived and the paths its latest block
 * carried. write puts the bytes on disk before it takes the lock and then records the range; the
 * other methods read or reset that map.
 */
#include "tests/support/server/UploadStore.h"

#include <cstdio>

#include "server/contract/WritableFile.h"

namespace testserver {

UploadStore::UploadStore(std::string root) : m_root(std::move(root)) {}

void UploadStore::write(const std::string& id, std::uint64_t offset, std::string_view bytes, const contract::UploadPaths& paths) {
    // Runs outside the lock; if it throws, the range below is never recorded.
    contract::WritableFile(pathOf(id)).writeAt(offset, bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    Upload& upload = m_uploads[id];
    // The end passed is one past the last byte: 50 bytes at offset 100 add 100 to 150.
    upload.ranges.add(offset, offset + bytes.size());
    upload.paths = paths;
}

std::uint64_t UploadStore::contiguousLength(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_uploads.find(id);
    return upload == m_uploads.end() ? 0 : upload->second.ranges.contiguousLength();
}

std::vector<HeldUpload> UploadStore::held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HeldUpload> list;
    list.reserve(m_uploads.size());
    for (const auto& [id, upload] : m_uploads)
        list.push_back({id, upload.paths, upload.ranges.contiguousLength()});
    return list;
}

void UploadStore::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only files of ids in the map are removed, and the map is emptied afterwards.
    for (const auto& entry : m_uploads)
        std::remove(pathOf(entry.first).c_str());
    m_uploads.clear();
}

std::string UploadStore::pathOf(const std::string& id) const {
    return m_root + "/" + id;
}

}  // namespace testserver
