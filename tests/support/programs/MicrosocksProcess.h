#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/programs/ProxyProcess.h"

namespace testsupport {

// Debian's microsocks as a SOCKS5 proxy that asks for a user and a password, on loopback only.
// Its proxy URL has the scheme the programs read as SOCKS5 ("socket5").
class MicrosocksProcess : public ProxyProcess {
public:
    // Throws std::runtime_error when microsocks is missing or does not start.
    MicrosocksProcess(const std::string& user, const std::string& password);

    // True when the microsocks binary is installed.
    static bool available();

private:
    std::vector<std::string> commandLine(std::uint16_t port) const override;
    std::string log() const override;
    std::string connectionMark(std::uint16_t target) const override;
};

}  // namespace testsupport
