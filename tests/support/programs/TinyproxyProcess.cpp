/*
 * Tinyproxy variant of ProxyProcess. The constructor checks that the binary is executable and then
 * calls start, which calls commandLine once per port attempt. commandLine writes a fresh config
 * with that port, the one allowed CONNECT port, the credentials, and log and pid files in the
 * scratch directory. log returns that log file whole, and connectionMark gives the CONNECT request
 * text that is counted in it.
 */
#include "tests/support/programs/TinyproxyProcess.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace testsupport {

namespace {

const std::string kBinary = "/usr/bin/tinyproxy";

}  // namespace

TinyproxyProcess::TinyproxyProcess(std::uint16_t connectPort, const std::string& user, const std::string& password)
    : ProxyProcess("http", user, password), m_connectPort(connectPort) {
    // Checked before start, so a missing binary throws one message pointing at setup instead of
    // three failed start attempts.
    if (!available())
        throw std::runtime_error("tinyproxy is not installed (" + kBinary + "); run scripts/setup.sh");
    start();
}

bool TinyproxyProcess::available() {
    return ::access(kBinary.c_str(), X_OK) == 0;
}

std::vector<std::string> TinyproxyProcess::commandLine(std::uint16_t port) const {
    const std::string config = dir().file("tinyproxy.conf");
    // Truncating means each retry overwrites the previous attempt's config, so only the current
    // port is in it.
    std::ofstream out(config, std::ios::trunc);
    // LogLevel Connect logs each tunnel the proxy opens ("CONNECT host:port").
    out << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Allow 127.0.0.1\n"
        << "ConnectPort " << m_connectPort << "\n"
        << "BasicAuth " << user() << " " << password() << "\n"
        << "Timeout 60\n"
        << "MaxClients 50\n"
        << "LogLevel Connect\n"
        << "LogFile \"" << dir().file("tinyproxy.log") << "\"\n"
        << "PidFile \"" << dir().file("tinyproxy.pid") << "\"\n";
    // A failed flush reports the write error here, before tinyproxy would read a partial file.
    if (!out.flush())
        throw std::runtime_error("cannot write " + config);
    // "-d" keeps tinyproxy in the foreground, so ProgramProcess holds the real process and can
    // terminate and reap it.
    return {kBinary, "-d", "-c", config};
}

std::string TinyproxyProcess::log() const {
    std::ifstream in(dir().file("tinyproxy.log"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TinyproxyProcess::connectionMark(std::uint16_t target) const {
    return "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/";
}

}  // namespace testsupport
