#pragma once

#include <cstdint>
#include <string>

#include "server/contract/FileEncryptor.h"
#include "server/contract/KeyCipher.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"

namespace testserver {

// POST /encrypt {"name","blockSize"}: writes DIR/<name>.enc, the file DIR/<name> encrypted block
// by block as the downloader expects it on a server.
class EncryptRequest {
public:
    EncryptRequest(std::string root, const contract::KeyCipher& cipher);

    contract::Reply encrypt(const contract::ReceivedRequest& request) const;

private:
    struct Job {
        std::string name;
        std::uint64_t blockSize = 0;
    };

    // The checked request body; throws std::invalid_argument with the reason.
    Job jobOf(const contract::ReceivedRequest& request) const;
    std::string pathOf(const std::string& name) const;

    const std::string m_root;
    const contract::KeyCipher& m_cipher;
    const contract::FileEncryptor m_encryptor;
};

}  // namespace testserver
