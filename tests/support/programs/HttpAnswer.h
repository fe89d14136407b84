#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One HTTP answer from a server on 127.0.0.1, asked over a plain socket (no HTTP library
// between the test and the server's bytes).
struct HttpAnswer {
    int status = 0;
    // The status line and the header lines.
    std::string head;
    std::string body;

    // The value of header `name` (letter case ignored); empty when absent.
    std::string header(const std::string& name) const;

    // Sends one HTTP/1.0 request, so that the server closes the connection after answering, and
    // reads the answer whole; throws std::runtime_error when none comes. `headerLines` are
    // "Name: value" texts. The answer must hold no NUL byte (JSON, text).
    static HttpAnswer exchange(std::uint16_t port, const std::string& method, const std::string& target,
                               const std::vector<std::string>& headerLines = {}, const std::string& body = {});
};

}  // namespace testsupport
