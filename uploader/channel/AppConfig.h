#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/command/BlockSize.h"
#include "engine/command/SecurityConfig.h"

namespace quorel {

// One connection's upload configuration, set by "init". Workers take a copy of it when they
// are created, so a later change cannot reach a running transfer.
class AppConfig {
public:

    void setUrl(const std::string& v) { m_url = v; }
    const std::string& getUrl() const { return m_url; }
    void setAuthType(const std::string& v) { m_authType = v; }
    const std::string& getAuthType() const { return m_authType; }
    void setAuthName(const std::string& v) { m_authName = v; }
    const std::string& getAuthName() const { return m_authName; }
    void setAuthPass(const std::string& v) { m_authPass = v; }
    const std::string& getAuthPass() const { return m_authPass; }
    void setCookie(const std::string& v) { m_cookie = v; }
    const std::string& getCookie() const { return m_cookie; }
    void setCrypto(const std::string& v) { m_crypto = v; }
    const std::string& getCrypto() const { return m_crypto; }
    void setSizeLmtCustom(std::int64_t v) { m_sizeLmtCustom = v; }
    std::int64_t getSizeCustom() const { return m_sizeLmtCustom; }
    // Bytes per block; a value that is not a positive multiple of the page size is logged and
    // replaced by 1048576 (BlockSize).
    void setRangeSize(int v);
    int getRangeSize() const { return m_blockSize; }
    // The folder scan's filter: "*" or extensions separated by ","; any other text also becomes
    // the extension list (empty pieces kept).
    void setFilter(const std::string& f);
    const std::string& getFilter() const { return m_filter; }
    const std::vector<std::string>& getExts() const { return m_exts; }

    // True when a file of `len` bytes exceeds the built-in or the page's size limit.
    bool fileSizeMax(std::int64_t len) const;
    // The smallest of the built-in and the page's size limits of one file; 0 when neither is set.
    std::int64_t fileSizeLimit() const;
    // True when a folder's total of `len` bytes exceeds the page's folder size limit.
    bool fdSizeMax(std::int64_t len) const;
    // True when a folder of `count` files exceeds the page's file-count limit of a folder.
    bool fdChildMax(int count) const;
    // True when a folder of `count` files exceeds the built-in file-count limit of a folder.
    bool fdCountMax(int count) const;
    // True when no extension is set, or `name` ends with one of them, ignoring letter case.
    bool enableFile(const std::string& name) const;

    // Written directly by "init" (InitSettings).
    int m_filesLimit = 0;     // most files taken from one file-dialog selection; 0 or less: no limit
    std::string m_key;        // the connection's key (tokens, encryption); never logged
    std::string m_proxyUrl;
    std::string m_proxyPwd;
    int m_md5Thread = 3;      // hash threads of a folder, 1..10
    int m_fdThread = 3;       // files in flight in a folder upload, 1..10
    int m_childCount = 2000000;
    int m_tmSaveProc = 60;    // seconds between progress saves
    bool m_blockMd5 = false;
    // Blocks go over HTTP/1.1 without "Connection: Close", and each file's upload keeps its
    // connection from block to block; false: HTTP/1.0, a new connection per block.
    bool m_keepAlive = false;
    // How often a block that failed in a way a new try may cure is sent again; 0: never.
    int m_blockRetry = 0;
    // Blocks of one file in flight at once, each on a connection of its own; 1: one after the other.
    int m_threadBlock = 1;
    std::int64_t m_sizeLimit = 107374182400LL;  // 100 GiB
    int m_fdChildLimit = 0;
    std::int64_t m_fdSizeLimit = 0;
    SecurityConfig security;

private:
    std::string m_url;
    std::string m_authType;
    std::string m_authName;
    std::string m_authPass;
    std::string m_filter = "*";
    std::vector<std::string> m_exts;
    std::string m_cookie;
    std::string m_crypto;
    int m_blockSize = BlockSize::kDefault;
    std::int64_t m_sizeLmtCustom = 0;
};

}  // namespace quorel
