/*
 * Writers report finished ranges through markDone and restart, and a thread of its own reads the
 * contiguous done prefix back and feeds it to MD5. All of them share one mutex-guarded state. The
 * thread hashes in steps of up to 1 MiB without holding the lock while it reads. It tags each
 * digest with the generation it belongs to, and finish waits for the current generation's digest
 * or a failure.
 */
#include "core/hash/PrefixDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/hash/Md5Crypto.h"
#include "core/io/RegularFile.h"
#include "core/threading/ThreadBody.h"

namespace {

constexpr std::int64_t kChunkBytes = 1 << 20;

// Closes the descriptor when the hashing thread ends.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

PrefixDigest::PrefixDigest(std::string path, std::int64_t length)
    : m_path(std::move(path)),
      m_length(length),
      m_thread([this] {
          auto body = [this] { hashLoop(); };
          ThreadBody::run("a digest thread", body);
      })
{
}

PrefixDigest::~PrefixDigest()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_stopping = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void PrefixDigest::markDone(std::int64_t offset, std::int64_t length)
{
    const std::int64_t end = offset + length;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        // Example: with the prefix at 100, a range at 300 of 50 bytes is parked as 300 -> 350. A
        // later range at 100 of 200 bytes moves the prefix to 300, and the loop then extends it to
        // 350.
        if (offset > m_prefixEnd) {
            std::int64_t& aheadEnd = m_ahead[offset];
            aheadEnd = std::max(aheadEnd, end);
            return;
        }
        m_prefixEnd = std::max(m_prefixEnd, end);
        // Ranges the prefix reached now join it.
        for (auto next = m_ahead.begin(); next != m_ahead.end() && next->first <= m_prefixEnd; next = m_ahead.erase(next))
            m_prefixEnd = std::max(m_prefixEnd, next->second);
    }
    m_cv.notify_all();
}

void PrefixDigest::restart()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_ahead.clear();
        m_prefixEnd = 0;
        ++m_generation;
        m_result.reset();
    }
    m_cv.notify_all();
}

std::optional<std::string> PrefixDigest::finish()
{
    std::unique_lock<std::mutex> lock(m_mt);
    // A digest published for an older generation does not count, so finish after restart waits for
    // the new pass.
    m_cv.wait(lock, [this] { return m_failed || m_resultGeneration == m_generation; });
    if (m_failed) return std::nullopt;
    return m_result;
}

std::int64_t PrefixDigest::readyEnd() const
{
    return std::min(m_length, m_prefixEnd);
}

void PrefixDigest::hashLoop()
{
    const FdCloser file{Vantor::IO::RegularFile::open(m_path, O_RDONLY)};
    if (file.fd >= 0 && hashFile(file.fd)) return;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_failed = true;
    }
    m_cv.notify_all();
}

bool PrefixDigest::hashFile(int fd)
{
    Md5Crypto md5;
    std::vector<char> buffer(static_cast<std::size_t>(kChunkBytes));
    std::int64_t position = 0;
    int generation = 0;
    std::unique_lock<std::mutex> lock(m_mt);
    while (true) {
        m_cv.wait(lock, [&] {
            // The thread wakes to stop, to start over, to hash newly done bytes, or to publish the
            // digest once all m_length bytes are hashed and this generation has no digest yet.
            return m_stopping || generation != m_generation || position < readyEnd() ||
                   (position == m_length && m_resultGeneration != m_generation);
        });
        if (m_stopping) return true;
        if (generation != m_generation) {
            generation = m_generation;
            position = 0;
            // Finishing throws away the partial digest, and EvpDigest starts again from empty
            // input.
            md5.toString();
            continue;
        }
        if (position == m_length) {
            m_result = md5.toString();
            m_resultGeneration = generation;
            m_cv.notify_all();
            continue;
        }
        const std::int64_t end = std::min(readyEnd(), position + kChunkBytes);
        // The disk read and the hashing run unlocked, so markDone and finish are not held up by
        // them.
        lock.unlock();
        const auto count = static_cast<std::size_t>(end - position);
        const std::size_t read = Vantor::IO::RegularFile::readAt(fd, buffer.data(), count, position);
        if (read == count) md5.update(reinterpret_cast<const unsigned char*>(buffer.data()), read);
        lock.lock();
        if (read != count) return false;
        // Bytes read before a restart belong to the old content: the next turn starts over.
        if (generation == m_generation) position = end;
    }
}
