#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The MD5 of a file whose byte ranges land in any order. Ranges are marked done as they are written,
// and a thread of its own hashes the done prefix of the file as it grows, reading the bytes
// back while they are still in the page cache: the digest of the whole file is ready about when
// its last part lands, without a second pass over the disk.
class PrefixDigest {
public:
    // The file at `path` of `length` bytes. The thread starts at once and waits for the first
    // range at the start of the file.
    PrefixDigest(std::string path, std::int64_t length);
    // Stops the thread and waits for it.
    ~PrefixDigest();
    PrefixDigest(const PrefixDigest&) = delete;
    PrefixDigest& operator=(const PrefixDigest&) = delete;

    // Bytes [offset, offset + length) are in the file.
    void markDone(std::int64_t offset, std::int64_t length);
    // Every range is undone again: the digest starts over from the first byte.
    void restart();
    // Waits until every byte is done and hashed: the digest as 32 lower-case hex digits, or
    // nothing when the file could not be read whole.
    std::optional<std::string> finish();

private:
    void hashLoop();
    // Hashes what is done from the thread's position on; false when the file could not be read.
    bool hashFile(int fd);
    std::int64_t readyEnd() const;

    const std::string m_path;
    const std::int64_t m_length;

    std::mutex m_mt;
    std::condition_variable m_cv;
    // The end of the done bytes at the start of the file.
    std::int64_t m_prefixEnd = 0;
    // Done ranges past a gap, start to end, none touching another or the prefix.
    std::map<std::int64_t, std::int64_t> m_ahead;
    // Counts restarts: bytes hashed before the last one are thrown away.
    int m_generation = 0;
    bool m_stopping = false;
    bool m_failed = false;
    // The digest of the whole file, for generation m_resultGeneration.
    std::optional<std::string> m_result;
    int m_resultGeneration = -1;
    // Declared last: started once every member above exists.
    std::thread m_thread;
};
