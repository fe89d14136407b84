#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/programs/ProgramProcess.h"

namespace testsupport {

// A stock proxy program running in the foreground on a free loopback port, with a user and a
// password, its files in its own scratch directory; stopped and reaped when the object goes.
// Subclasses say how the program is started and how its log shows a carried connection.
class ProxyProcess {
public:
    virtual ~ProxyProcess() = default;
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    std::uint16_t port() const { return m_port; }
    // The proxy URL as the page configures it ("<scheme>://127.0.0.1:PORT").
    std::string url() const;
    // "user:password", the page's proxy credentials text.
    std::string credentials() const { return m_user + ":" + m_password; }
    const std::string& password() const { return m_password; }
    // How many connections to 127.0.0.1:`target` the proxy's log shows it opened so far.
    std::size_t connectionsTo(std::uint16_t target) const;
    // Waits until the log shows at least `count` connections to `target`; the number seen.
    std::size_t waitForConnectionsTo(std::uint16_t target, std::size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

protected:
    ProxyProcess(std::string scheme, std::string user, std::string password);
    // Starts the program (a few tries on fresh ports); throws std::runtime_error when it never
    // listens. Called by the subclass's constructor.
    void start();
    const ScratchDir& dir() const { return m_dir; }
    const std::string& user() const { return m_user; }
    const ProgramProcess& process() const { return *m_process; }

private:
    // The program and its arguments for listening on `port` (files may be written first).
    virtual std::vector<std::string> commandLine(std::uint16_t port) const = 0;
    // The proxy's log so far.
    virtual std::string log() const = 0;
    // The text a log line holds for one connection the proxy opened to 127.0.0.1:`target`.
    virtual std::string connectionMark(std::uint16_t target) const = 0;

    ScratchDir m_dir;
    std::string m_scheme;
    std::string m_user;
    std::string m_password;
    std::uint16_t m_port = 0;
    std::unique_ptr<ProgramProcess> m_process;
};

}  // namespace testsupport
