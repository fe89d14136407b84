#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/programs/ProgramProcess.h"

namespace testsupport {

// The stock nginx serving a directory at /files/ on a free loopback port, as a production file
// server would serve downloads: byte ranges, sendfile, and an access log that records each
// request's Range and block headers. Its configuration, pid file, logs and temporary directories
// all live in its own scratch directory. It runs as a single foreground process under the test's
// own user, so it reads whatever the test can read and leaves no worker behind; it is stopped and
// reaped when the object goes.
class NginxProcess {
public:
    // One request as the access log recorded it.
    struct AccessLogEntry {
        int status = 0;
        std::string method;
        std::string target;
        // The Range header; empty when none was sent.
        std::string range;
        // Body bytes sent.
        std::uint64_t bytesSent = 0;
        // The block headers the downloader sends (id, blockIndex, blockOffset, blockSize,
        // pathSvr): those that came with a value.
        std::map<std::string, std::string> headers;
    };

    // Serves `root` at /files/; throws std::runtime_error when nginx cannot start, and
    // std::invalid_argument for a path holding a quote, a backslash or '$' (nginx would read them).
    explicit NginxProcess(const std::string& root);

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" + target.
    std::string url(const std::string& target) const;
    // The requests logged so far, in order.
    std::vector<AccessLogEntry> accessLog() const;
    // nginx logs a request once it has answered it: waits until at least `count` requests are
    // logged and returns the log (shorter when the time runs out).
    std::vector<AccessLogEntry> waitForAccessLog(std::size_t count,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // True when the nginx binary is installed.
    static bool available();

private:
    // Starts nginx on a port that was free a moment ago; false when it did not come up.
    bool startOnFreePort(const std::string& root);
    void writeConfig(const std::string& root) const;
    // Waits until nginx has written its pid file, which it does once it listens.
    bool waitUntilServing() const;

    ScratchDir m_dir;
    std::uint16_t m_port = 0;
    std::unique_ptr<ProgramProcess> m_process;
};

}  // namespace testsupport
