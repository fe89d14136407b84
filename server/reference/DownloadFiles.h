#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "server/contract/FileEncryptor.h"
#include "server/contract/KeyCipher.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/reference/ConfinedFolder.h"

namespace refserver {

// GET /files/<pathSvr> and GET /folder (the file named by the url-decoded "pathSvr" header):
// the file DATA/<pathSvr> with byte ranges, as the test server answers them. When downloads are
// encrypted, the file is served in its encrypted form (blocks of kEncryptBlock plain bytes, each
// encrypted on its own), made once per version of the file under DATA/.state/encrypted/.
class DownloadFiles {
public:
    static constexpr std::uint64_t kEncryptBlock = 1048576;
    static const std::string kPrefix;
    static const std::string kFolder;

    // `cipher` encrypts downloads when `encrypt` is true.
    DownloadFiles(const ConfinedFolder& data, const contract::KeyCipher& cipher, bool encrypt);

    bool encrypted() const { return m_encrypt; }
    contract::Reply serve(const contract::ReceivedRequest& request);
    contract::Reply serveFolderFile(const contract::ReceivedRequest& request);

private:
    contract::Reply serveFile(const std::string& pathSvr, const contract::ReceivedRequest& request);
    // The encrypted form of the file `path` (the data folder's `pathSvr`), made when missing.
    std::string encryptedCopy(const std::string& path, const std::string& pathSvr);

    const ConfinedFolder& m_data;
    const bool m_encrypt;
    const contract::FileEncryptor m_encryptor;
    const std::string m_copies;
    // One copy is made at a time.
    std::mutex m_copyMt;
};

}  // namespace refserver
