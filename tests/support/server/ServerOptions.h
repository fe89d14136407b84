#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testserver {

// The command line: transfer_test_server --root DIR [--port N] [--host ADDR] [--key KEY].
class ServerOptions {
public:
    // Reads the arguments after the program name; throws std::invalid_argument with a usage
    // text when they are wrong.
    static ServerOptions parse(const std::vector<std::string>& args);
    static std::string usage();

    const std::string& root() const { return m_root; }
    std::uint16_t port() const { return m_port; }
    // The address to listen on; 127.0.0.1 unless given (a benchmark's link namespace has its own).
    const std::string& host() const { return m_host; }
    // The connection key that checks tokens and decrypts blocks; empty when none was given.
    const std::string& key() const { return m_key; }

private:
    std::string m_root;
    std::uint16_t m_port = 0;
    std::string m_host = "127.0.0.1";
    std::string m_key;
};

}  // namespace testserver
