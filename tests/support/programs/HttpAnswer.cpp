/*
 * Sends one HTTP/1.0 request to a local port and splits the reply into status, head and body;
 * header looks up one field in the saved head. exchange connects and writes the request built by
 * requestText. It reads until the server closes the connection, then throws if the port cannot be
 * reached or no blank line ends the head.
 */
#include "tests/support/programs/HttpAnswer.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "tests/support/programs/TcpSocket.h"

namespace testsupport {

namespace {

constexpr auto kAnswerTimeout = std::chrono::seconds(10);
// Reading "until a NUL" of an answer that holds none reads until the server closes.
const std::string kUntilClosed(1, '\0');

std::string requestText(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headerLines, const std::string& body) {
    // HTTP/1.0 makes the server close after its answer, which is what ends the read in exchange.
    std::string text = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    for (const std::string& line : headerLines)
        text += line + "\r\n";
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        // Names compare without case and the first match wins; trim_copy also strips the '\r' that
        // getline leaves at the end of each line.
        if (colon != std::string::npos && boost::algorithm::iequals(line.substr(0, colon), name))
            return boost::algorithm::trim_copy(line.substr(colon + 1));
    }
    return {};
}

HttpAnswer HttpAnswer::exchange(std::uint16_t port, const std::string& method, const std::string& target,
                                const std::vector<std::string>& headerLines, const std::string& body) {
    auto socket = testsupport::TcpSocket::connectTo("127.0.0.1", port);
    if (!socket.valid() || !socket.sendAll(requestText(method, target, headerLines, body)))
        throw std::runtime_error("cannot reach 127.0.0.1:" + std::to_string(port));
    const std::string raw = socket.readUntil(kUntilClosed, kAnswerTimeout);
    const auto headEnd = raw.find("\r\n\r\n");
    const auto blank = raw.find(' ');
    // The first space must lie inside the head, or there is no status line to read.
    if (headEnd == std::string::npos || blank == std::string::npos || blank > headEnd)
        throw std::runtime_error("no HTTP answer for " + method + " " + target);
    // The status is the three characters after the first space, so "HTTP/1.1 206 Partial Content"
    // gives 206.
    return {std::stoi(raw.substr(blank + 1, 3)), raw.substr(0, headEnd), raw.substr(headEnd + 4)};
}

}  // namespace testsupport
