/*
 * Runs microsocks as a SOCKS5 proxy with a user and a password on 127.0.0.1. It hands ProxyProcess
 * the command line, the log, and the text that marks a connection to a target port.
 */
#include "tests/support/programs/MicrosocksProcess.h"

#include <stdexcept>

#include <unistd.h>

namespace testsupport {

namespace {

const std::string kBinary = "/usr/bin/microsocks";

}  // namespace

MicrosocksProcess::MicrosocksProcess(const std::string& user, const std::string& password)
    : ProxyProcess("socket5", user, password) {
    if (!available())
        throw std::runtime_error("microsocks is not installed (" + kBinary + "); run scripts/setup.sh");
    // Started here rather than in ProxyProcess's constructor, so any virtual call made during
    // start() reaches these overrides.
    start();
}

bool MicrosocksProcess::available() {
    return ::access(kBinary.c_str(), X_OK) == 0;
}

std::vector<std::string> MicrosocksProcess::commandLine(std::uint16_t port) const {
    return {kBinary, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user(), "-P", password()};
}

// microsocks writes one line per connection it opens to its output.
std::string MicrosocksProcess::log() const {
    return process().output();
}

std::string MicrosocksProcess::connectionMark(std::uint16_t target) const {
    return ": connected to 127.0.0.1:" + std::to_string(target) + "\n";
}

}  // namespace testsupport
