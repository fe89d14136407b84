#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace refserver {

// The command line: transfer_server --data DIR [--page DIR] [--port N] [--host ADDRESS]
// [--key KEY] [--max-block BYTES] [--encrypt-downloads].
class ServerSettings {
public:
    static constexpr std::uint64_t kDefaultMaxBlock = 16 * 1024 * 1024;

    // Reads the arguments after the program name; throws std::invalid_argument with a usage
    // text when they are wrong.
    static ServerSettings parse(const std::vector<std::string>& args);
    static std::string usage();

    const std::string& data() const { return m_data; }
    // Empty: no page is served.
    const std::string& page() const { return m_page; }
    std::uint16_t port() const { return m_port; }
    const std::string& host() const { return m_host; }
    // Empty when none was given.
    const std::string& key() const { return m_key; }
    std::uint64_t maxBlock() const { return m_maxBlock; }
    bool encryptDownloads() const { return m_encryptDownloads; }

private:
    std::string m_data;
    std::string m_page;
    std::uint16_t m_port = 0;
    std::string m_host = "127.0.0.1";
    std::string m_key;
    std::uint64_t m_maxBlock = kDefaultMaxBlock;
    bool m_encryptDownloads = false;
};

}  // namespace refserver
