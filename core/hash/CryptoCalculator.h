#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

using atomic_bool_ptr = std::shared_ptr<std::atomic_bool>;

// Computes the digest of a whole file read in large blocks fed to the digest in 1 MiB chunks,
// reporting progress after every chunk and honouring a shared stop flag between chunks.
class CryptoCalculator {
public:
    CryptoCalculator();
    virtual ~CryptoCalculator() = default;

    // (percent, rangeSize, readed) after each chunk.
    boost::signals2::signal<void(int, int, long long)> entProcess;
    // The digest, once the whole file was hashed.
    boost::signals2::signal<void(std::string)> entComplete;

    void setChunkSize(std::uint32_t v) { m_chunkSize = v; }
    void setBlockSize(std::uint32_t v) { m_blockSize = v; }
    void setStoped(atomic_bool_ptr v) { m_stoped = std::move(v); }

    // Hashes `pathLoc` with the digest named by `tp` on the calling thread; false for an empty
    // file. Results arrive only through the signals.
    virtual bool calc(const std::string& pathLoc, const std::string& tp);

private:
    bool stopped() const { return m_stoped->load(); }

    atomic_bool_ptr m_stoped;
    std::uint32_t m_chunkSize = 1048576;
    std::uint32_t m_blockSize = 10485760;
};
