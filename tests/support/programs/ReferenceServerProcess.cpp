/*
 * Starts the reference server with port 0 and learns the port it chose from its first output line,
 * which holds "port=" and the number. url and stop then work on that port and the owned process.
 */
#include "tests/support/programs/ReferenceServerProcess.h"

#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr char kPortLine[] = "port=";

}  // namespace

ReferenceServerProcess::ReferenceServerProcess(const std::string& data, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--data", data, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    m_process = std::make_unique<ProgramProcess>(REFERENCE_SERVER_BIN, args);
    // Waiting for the first newline makes sure the whole first line is there before it is
    // searched. Silence or an exit within ten seconds throws with whatever was printed.
    if (!m_process->waitForOutput("\n", kStartTimeout))
        throw std::runtime_error("transfer_server did not start: " + m_process->output());
    const std::string output = m_process->output();
    const auto at = output.find(kPortLine);
    if (at == std::string::npos)
        throw std::runtime_error("transfer_server printed no port: " + output);
    // sizeof kPortLine counts the terminating null, hence the minus one. std::stoul reads the
    // digits and stops at the newline, so "port=41237\n" gives 41237.
    m_port = static_cast<std::uint16_t>(std::stoul(output.substr(at + sizeof kPortLine - 1)));
}

std::string ReferenceServerProcess::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::string ReferenceServerProcess::stop() {
    m_process->kill();
    return m_process->output();
}

}  // namespace testsupport
