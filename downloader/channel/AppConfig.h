#pragma once

#include <cstdint>
#include <string>

#include "downloader/channel/NameLimit.h"
#include "engine/command/BlockSize.h"
#include "engine/command/SecurityConfig.h"

namespace brannix {

// One connection's download configuration, set by every "init". Workers take a copy of it when
// they are created, so a later change cannot reach a running transfer.
class AppConfig {
public:
    void setCookie(const std::string& v) { m_cookie = v; }
    const std::string& getCookie() const { return m_cookie; }
    void setFolder(const std::string& v) { m_folder = v; }
    const std::string& getFolder() const { return m_folder; }
    // Kept at most 5.
    void setThreadCount(int n);
    int getThreadCount() const { return m_threadCount; }
    // Block size of new downloads; a value that is not a positive multiple of the page size is
    // logged and replaced by 1048576 (BlockSize).
    void setFilePart(int n);
    int getFilePart() const { return m_blockSize; }

    // True when a file of `len` bytes is larger than the built-in limit.
    bool fileSizeMax(std::int64_t len) const;
    // The receive limit of each block request in bytes per second: the total limit shared by
    // the block threads; 0 means none.
    int speedLimit() const;
    // `name` (a file name) with its stem cut to `fileLen` characters; unchanged when no limit.
    std::string fnameLimit(const std::string& name) const;
    // The local file name for a server name: when the cleaned stem is longer than `fileLen`
    // bytes, the stem is cut to `fileLen` characters and the name's digest is appended to it.
    std::string genFileName(const std::string& name) const;
    // The local folder name for a server name: cleaned, cut to `folderLen` characters, with the
    // name's digest appended whenever a digest is chosen.
    std::string genFolderName(const std::string& name) const;

    // Written directly by "init".
    int m_threadBlock = 3;    // blocks of one file fetched at once, 1..10
    int m_threadChild = 3;    // files of one folder fetched at once, 1..10
    int m_threadQuery = 5;    // URL probes at once, 3..20
    std::string m_key;        // the connection's key for encrypted downloads; never logged
    std::string m_proxyUrl;
    std::string m_proxyPwd;
    std::string m_urlDown;
    bool m_urlEncode = true;
    bool m_igoChildErr = false;
    int m_tmSaveProc = 60;    // seconds between progress saves
    int m_speedLimit = 0;     // bytes per second for one file; 0 means none
    int m_timeout = 30;       // connect time-out in seconds
    int m_blockRetry = 0;     // new tries of a block that failed in a curable way; 0: none
    bool m_blockAhead = false;  // a second connection per block thread asks for the next block early
    std::int64_t m_sizeLimit = 107374182400LL;  // 100 GiB
    NameLimit m_nameLimit;
    std::string m_cfgFileGen = "crc";
    SecurityConfig security;  // stored only; the downloader does not act on it

private:
    // The digest of `name` chosen by the name limit, cut to `hashLen` characters.
    std::string hashText(const std::string& name) const;

    int m_threadCount = 1;
    int m_blockSize = BlockSize::kDefault;
    std::string m_cookie;
    std::string m_folder;
};

}  // namespace brannix
