#pragma once

#include <cstdint>
#include <string>

#include "server/contract/KeyCipher.h"

namespace contract {

// Writes a file the way the downloader expects an encrypted file on a server: cut into blocks of
// `blockSize` plain bytes, each encrypted on a CBC chain of its own (the last one zero-filled to
// whole AES blocks) and stored back to back. Works piece by piece, so neither the file nor a
// block is ever held whole.
class FileEncryptor {
public:
    explicit FileEncryptor(const KeyCipher& cipher);

    // Writes the encrypted form of `source` to `target`; returns its length. `blockSize` is a
    // positive multiple of 16. Throws std::runtime_error when a file cannot be read or written.
    std::uint64_t encryptFile(const std::string& source, const std::string& target, std::uint64_t blockSize) const;
    // The encrypted length of a file of `plainLength` bytes, whatever its block size: every block
    // but the last is a multiple of 16, so it is the plain length rounded up to a multiple of 16.
    static std::uint64_t encryptedLength(std::uint64_t plainLength);

private:
    const KeyCipher& m_cipher;
};

}  // namespace contract
