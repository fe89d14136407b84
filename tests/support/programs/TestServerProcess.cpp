/*
 * Launches transfer_test_server over a fresh scratch root with port 0, adding --key only for a
 * non-empty key. It reads the chosen port from the server's first output line. held() then queries
 * the running server over HTTP on that port.
 */
#include "tests/support/programs/TestServerProcess.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "tests/support/programs/HttpAnswer.h"
#include "tests/support/programs/JsonText.h"

namespace testsupport {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr char kPortLine[] = "port=";

}  // namespace

TestServerProcess::TestServerProcess(const std::string& key)
{
    // m_root is declared before m_process, so it already exists here and its path can go into the
    // arguments.
    std::vector<std::string> args{"--root", m_root.path(), "--port", "0"};
    if (!key.empty()) {
        args.push_back("--key");
        args.push_back(key);
    }
    m_process = std::make_unique<ProgramProcess>(TEST_SERVER_BIN, args);
    if (!m_process->waitForOutput("\n", kStartTimeout))
        throw std::runtime_error("transfer_test_server did not start: " + m_process->output());
    const std::string output = m_process->output();
    const auto at = output.find(kPortLine);
    if (at == std::string::npos) throw std::runtime_error("transfer_test_server printed no port: " + output);
    // As for the reference server: the null counted by sizeof is subtracted, so "port=5000\n"
    // yields 5000.
    m_port = static_cast<std::uint16_t>(std::stoul(output.substr(at + sizeof kPortLine - 1)));
}

std::string TestServerProcess::url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

Json::Value TestServerProcess::held() const
{
    const HttpAnswer answer = HttpAnswer::exchange(m_port, "GET", "/held");
    const Json::Value list = parseJson(answer.body);
    // A non-200 status or a body that is not a JSON array throws, and the body text goes into the
    // message.
    if (answer.status != 200 || !list.isArray())
        throw std::runtime_error("unexpected /held answer: " + answer.body);
    return list;
}

}  // namespace testsupport
