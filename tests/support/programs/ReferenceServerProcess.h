#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/programs/ProgramProcess.h"

namespace testsupport {

// A running transfer_server (the reference server) on a free loopback port, keeping its files in
// `data` (which outlives it, so that a second server can take over the same folder). Stopped
// when the object goes.
class ReferenceServerProcess {
public:
    // `options` follow "--data DATA --port 0"; throws std::runtime_error when the server does not
    // report its port.
    explicit ReferenceServerProcess(const std::string& data, const std::vector<std::string>& options = {});

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& target) const;
    // Standard output and error so far (one line per request).
    std::string output() const { return m_process->output(); }
    // Stops the server (SIGTERM, then SIGKILL) and returns everything it printed.
    std::string stop();

private:
    std::unique_ptr<ProgramProcess> m_process;
    std::uint16_t m_port = 0;
};

}  // namespace testsupport
