#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/programs/ProxyProcess.h"

namespace testsupport {

// Debian's tinyproxy as an HTTP proxy that asks for Basic credentials and tunnels CONNECT to
// one port only (the server's), configured by a generated file: loopback only, no daemon.
class TinyproxyProcess : public ProxyProcess {
public:
    // Throws std::runtime_error when tinyproxy is missing or does not start.
    TinyproxyProcess(std::uint16_t connectPort, const std::string& user, const std::string& password);

    // True when the tinyproxy binary is installed.
    static bool available();

private:
    std::vector<std::string> commandLine(std::uint16_t port) const override;
    std::string log() const override;
    std::string connectionMark(std::uint16_t target) const override;

    std::uint16_t m_connectPort;
};

}  // namespace testsupport
