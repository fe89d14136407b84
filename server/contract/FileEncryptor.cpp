/*
 * Encrypts a source file into the block layout described for this class, reading at most kPiece
 * bytes at a time. Each read is capped at what remains of the current block, so no piece ever
 * straddles two blocks. `chain` carries the last 16 cipher bytes from one piece to the next inside
 * a block and is emptied at each block end, so every block restarts its CBC chain with the key's
 * IV.
 */
#include "server/contract/FileEncryptor.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace contract {

namespace {

// Plain bytes read and encrypted at a time; a multiple of the AES block, so a block longer than
// this continues its CBC chain across pieces.
constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

FileEncryptor::FileEncryptor(const KeyCipher& cipher) : m_cipher(cipher) {}

std::uint64_t FileEncryptor::encryptedLength(std::uint64_t plainLength) {
    // Rounds up to whole AES blocks: 33 gives 48, 32 stays 32, and 0 gives 0.
    return (plainLength + KeyCipher::kAesBlock - 1) / KeyCipher::kAesBlock * KeyCipher::kAesBlock;
}

std::uint64_t FileEncryptor::encryptFile(const std::string& source, const std::string& target,
                                         std::uint64_t blockSize) const {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        throw std::runtime_error("cannot open " + source + " or " + target);
    std::vector<char> plain(kPiece);
    std::string chain;  // empty at the start of each block
    std::uint64_t doneInBlock = 0;
    std::uint64_t written = 0;
    for (;;) {
        // With blockSize 300000, the first read asks for 262144 bytes and the second for the
        // remaining 37856, after which doneInBlock equals blockSize and the chain resets.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, blockSize - doneInBlock));
        in.read(plain.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(in.gcount());
        // An empty source ends here at once, leaving an empty target and returning 0.
        if (got == 0)
            break;
        const std::string cipher = m_cipher.encrypt(std::string_view(plain.data(), got), chain);
        out.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
        written += cipher.size();
        doneInBlock += got;
        // Carrying the chain is only valid because a mid-block piece is a whole number of AES
        // blocks (kPiece and blockSize are multiples of 16), so encrypt added no fill.
        chain = doneInBlock == blockSize ? std::string() : cipher.substr(cipher.size() - KeyCipher::kAesBlock);
        doneInBlock %= blockSize;
        // A short read means the end of the file, and its last piece was zero-filled; reading
        // again would only return nothing.
        if (got < wanted)
            break;
    }
    out.close();
    // A short final read sets failbit, so only badbit marks a real read error; out is checked
    // after close so that a failed flush is caught too.
    if (in.bad() || !out)
        throw std::runtime_error("cannot encrypt " + source + " to " + target);
    return written;
}

}  // namespace contract
