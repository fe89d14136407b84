#include "core/hash/CryptoCalculator.h"

#include <algorithm>

#include "core/hash/DataCrypto.h"
#include "core/hash/FileReadAhead.h"
#include "core/io/File.h"

namespace {
const std::uint32_t kMinChunk = 1048576;
const std::uint32_t kMinBlock = 10485760;
}  // namespace

CryptoCalculator::CryptoCalculator() : m_stoped(std::make_shared<std::atomic_bool>(false)) {}

// The file is read a chunk at a time on a second thread, up to a block ahead of the digest, so
// reading overlaps with the digest and each chunk is digested while still in the cache.
bool CryptoCalculator::calc(const std::string& pathLoc, const std::string& tp)
{
    const long long lenLoc = Vantor::IO::File::file_size(pathLoc);
    if (lenLoc < 1) return false;

    const std::size_t chunkSize = std::max(m_chunkSize, kMinChunk);
    const std::size_t blockSize = std::max<std::size_t>(std::max(m_blockSize, kMinBlock), chunkSize);
    const std::unique_ptr<DataCrypto> digest = DataCrypto::create(tp);
    // A file that grew meanwhile is not read past the size taken above.
    FileReadAhead file(pathLoc, lenLoc, chunkSize, blockSize / chunkSize);

    long long readed = 0;
    while (!stopped()) {
        const FileReadAhead::Piece piece = file.next();
        if (piece.size == 0) break;
        readed += static_cast<long long>(piece.size);
        digest->update(reinterpret_cast<const unsigned char*>(piece.data), piece.size);
        if (!stopped()) entProcess(static_cast<int>(readed * 100 / lenLoc), static_cast<int>(piece.size), readed);
    }
    if (!stopped() && readed == lenLoc) entComplete(digest->toString());
    return true;
}
