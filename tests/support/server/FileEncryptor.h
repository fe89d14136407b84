#pragma once

#include <cstdint>
#include <string>

#include "tests/support/server/KeyCipher.h"
#include "tests/support/server/ReceivedRequest.h"
#include "tests/support/server/Reply.h"

namespace testserver {

// POST /encrypt {"name","blockSize"}: writes DIR/<name>.enc, the file DIR/<name> the way the
// downloader expects an encrypted file on the server: cut into blocks of blockSize plain bytes,
// each encrypted on a CBC chain of its own (the last one zero-filled to whole AES blocks) and
// stored back to back. Works piece by piece, so neither the file nor a block is ever held whole.
class FileEncryptor {
public:
    FileEncryptor(std::string root, const KeyCipher& cipher);

    Reply encrypt(const ReceivedRequest& request) const;

private:
    struct Job {
        std::string name;
        std::uint64_t blockSize = 0;
    };

    // The checked request body; throws std::invalid_argument with the reason.
    Job jobOf(const ReceivedRequest& request) const;
    // Writes the encrypted form of `source` to `target`; returns its length.
    std::uint64_t encryptFile(const std::string& source, const std::string& target, std::uint64_t blockSize) const;
    std::string pathOf(const std::string& name) const;

    const std::string m_root;
    const KeyCipher& m_cipher;
};

}  // namespace testserver
