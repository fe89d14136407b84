#include "tests/support/server/UploadStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace testserver {

namespace {

// A file descriptor that closes itself.
class FileHandle {
public:
    explicit FileHandle(const std::string& path) : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd < 0)
            throw std::system_error(errno, std::generic_category(), "open " + path);
    }
    ~FileHandle() { ::close(m_fd); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    void writeAt(std::uint64_t offset, std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::system_error(errno, std::generic_category(), "pwrite");
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int m_fd;
};

}  // namespace

UploadStore::UploadStore(std::string root) : m_root(std::move(root)) {}

bool UploadStore::validId(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

void UploadStore::write(const std::string& id, std::uint64_t offset, std::string_view bytes, const UploadPaths& paths) {
    FileHandle(pathOf(id)).writeAt(offset, bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    Upload& upload = m_uploads[id];
    addRange(upload.ranges, offset, offset + bytes.size());
    upload.paths = paths;
}

std::uint64_t UploadStore::contiguousLength(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_uploads.find(id);
    return upload == m_uploads.end() ? 0 : contiguousLength(upload->second.ranges);
}

std::vector<HeldUpload> UploadStore::held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HeldUpload> list;
    list.reserve(m_uploads.size());
    for (const auto& [id, upload] : m_uploads)
        list.push_back({id, upload.paths, contiguousLength(upload.ranges)});
    return list;
}

void UploadStore::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_uploads)
        std::remove(pathOf(entry.first).c_str());
    m_uploads.clear();
}

std::string UploadStore::pathOf(const std::string& id) const {
    return m_root + "/" + id;
}

std::uint64_t UploadStore::contiguousLength(const Ranges& ranges) {
    return ranges.empty() || ranges.begin()->first != 0 ? 0 : ranges.begin()->second;
}

void UploadStore::addRange(Ranges& ranges, std::uint64_t start, std::uint64_t end) {
    if (start == end)
        return;
    auto next = ranges.upper_bound(start);
    if (next != ranges.begin()) {
        auto previous = std::prev(next);
        if (previous->second >= start) {
            start = previous->first;
            end = std::max(end, previous->second);
            ranges.erase(previous);
        }
    }
    while (next != ranges.end() && next->first <= end) {
        end = std::max(end, next->second);
        next = ranges.erase(next);
    }
    ranges[start] = end;
}

}  // namespace testserver
