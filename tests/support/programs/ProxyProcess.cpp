/*
 * Base class for the proxy test programs. start picks a free loopback port, gets the command line
 * from the subclass, launches a ProgramProcess and waits until that port accepts connections,
 * retrying on a fresh port. Connection counts re-read the subclass's whole log on every call and
 * count the subclass's connection mark in it. So the numbers only grow while the proxy runs, and
 * waitForConnectionsTo polls them until the wanted count or the deadline.
 */
#include "tests/support/programs/ProxyProcess.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/ProgramProcess.h"

namespace testsupport {

namespace {

// A port taken by someone else between choosing and binding it gets another try.
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

ProxyProcess::ProxyProcess(std::string scheme, std::string user, std::string password)
    : m_scheme(std::move(scheme)), m_user(std::move(user)), m_password(std::move(password)) {}

std::string ProxyProcess::url() const {
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port);
}

std::size_t ProxyProcess::connectionsTo(std::uint16_t target) const {
    return occurrences(log(), connectionMark(target));
}

std::size_t ProxyProcess::waitForConnectionsTo(std::uint16_t target, std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t seen = connectionsTo(target);
    // The first count is taken before any sleep, so a count already reached returns at once. On
    // timeout the last count seen is returned, which may be below `count`.
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        seen = connectionsTo(target);
    }
    return seen;
}

void ProxyProcess::start() {
    std::string lastOutput;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = freeLoopbackPort();
        // commandLine runs again on every attempt, so the subclass can rewrite its files for the
        // new port before launch.
        std::vector<std::string> args = commandLine(m_port);
        const std::string binary = args.front();
        args.erase(args.begin());
        m_process = std::make_unique<ProgramProcess>(binary, args);
        // Both checks are needed: a port that answers while the program has already exited is held
        // by something else. Such an attempt is dropped and its output is kept for the error
        // message.
        if (waitUntilListening(m_port, kStartTimeout) && m_process->running())
            return;
        lastOutput = m_process->output();
        m_process.reset();
    }
    throw std::runtime_error("the " + m_scheme + " proxy did not start: " + lastOutput);
}

}  // namespace testsupport
