#include "core/hash/CryptoCalculator.h"

#include <algorithm>
#include <future>
#include <vector>

#include "core/hash/DataCrypto.h"
#include "core/io/File.h"
#include "core/io/FileBlockReader.h"

namespace {
const std::uint32_t kMinChunk = 1048576;
const std::uint32_t kMinBlock = 10485760;
}  // namespace

CryptoCalculator::CryptoCalculator() : m_stoped(std::make_shared<std::atomic_bool>(false)) {}

// The next block is read on a second thread while the current one is digested, so reading
// overlaps with the digest.
bool CryptoCalculator::calc(const std::string& pathLoc, const std::string& tp)
{
    const long long lenLoc = Vantor::IO::File::file_size(pathLoc);
    if (lenLoc < 1) return false;

    FileBlockReader file(pathLoc);
    // A file shorter than a block is read whole into buffers of its own length: hashing many
    // small files does not touch two full blocks of memory each time.
    const int blockSize = static_cast<int>(std::min<long long>(std::max(m_blockSize, kMinBlock), lenLoc));
    const std::size_t chunkSize = std::max(m_chunkSize, kMinChunk);
    const long long blockCount = (lenLoc + blockSize - 1) / blockSize;
    // Every byte of a buffer is written by a read before it is digested: no zero fill. A file of
    // one block needs one buffer and no reading thread.
    const std::size_t bufferSize = static_cast<std::size_t>(blockSize) + 1;
    std::unique_ptr<char[]> buffers[2] = {std::unique_ptr<char[]>(new char[bufferSize]),
                                          std::unique_ptr<char[]>(blockCount > 1 ? new char[bufferSize] : nullptr)};
    const std::unique_ptr<DataCrypto> digest = DataCrypto::create(tp);

    // Block `block`'s bytes as the size taken above has them: a file that grew meanwhile is not
    // read past that size.
    auto readInto = [&file, blockSize, lenLoc](char* buf, long long block) {
        const long long left = lenLoc - block * blockSize;
        return file.read(buf, static_cast<std::size_t>(std::min<long long>(blockSize, left)));
    };
    long long readed = 0;
    std::future<std::size_t> pending;
    if (!stopped()) {
        const std::launch first = blockCount > 1 ? std::launch::async : std::launch::deferred;
        pending = std::async(first, readInto, buffers[0].get(), 0LL);
    }
    for (long long block = 0; block < blockCount && !stopped(); ++block) {
        const std::size_t n = pending.get();
        const char* data = buffers[block % 2].get();
        if (block + 1 < blockCount)
            pending = std::async(std::launch::async, readInto, buffers[(block + 1) % 2].get(), block + 1);
        for (std::size_t at = 0; at < n && !stopped(); at += chunkSize) {
            const std::size_t len = std::min(chunkSize, n - at);
            readed += static_cast<long long>(len);
            digest->update(reinterpret_cast<const unsigned char*>(data + at), len);
            if (!stopped()) entProcess(static_cast<int>(readed * 100 / lenLoc), static_cast<int>(len), readed);
        }
    }
    if (pending.valid()) pending.wait();
    if (!stopped() && readed == lenLoc) entComplete(digest->toString());
    return true;
}
