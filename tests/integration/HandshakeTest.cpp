// The handshake checks that keep other web sites and rebound host names off the channel,
// spoken as raw HTTP so that every header is exactly as written here.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/programs/Loopback.h"
#include "tests/integration/ProgramTest.h"
#include "tests/support/programs/TcpSocket.h"

namespace integration {
namespace {

constexpr int kSwitchingProtocols = 101;
constexpr int kForbidden = 403;

struct HandshakeCase {
    std::string host;  // "PORT" stands for the listening port
    std::optional<std::string> origin;
    int expectedStatus;
};

std::string withPort(std::string text, std::uint16_t port) {
    const auto at = text.find("PORT");
    if (at != std::string::npos)
        text.replace(at, 4, std::to_string(port));
    return text;
}

// Sends a WebSocket upgrade request and returns the status code of the answer (0 for none).
int handshakeStatus(std::uint16_t port, const std::string& host, const std::optional<std::string>& origin) {
    TcpSocket socket = TcpSocket::connectTo("127.0.0.1", port);
    if (!socket.valid())
        return 0;
    std::string request = "GET / HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (origin)
        request += "Origin: " + *origin + "\r\n";
    request += "\r\n";
    if (!socket.sendAll(request))
        return 0;
    const std::string answer = socket.readUntil("\r\n", kFrameTimeout);
    const std::string prefix = "HTTP/1.1 ";
    if (answer.rfind(prefix, 0) != 0 || answer.size() < prefix.size() + 3)
        return 0;
    return std::stoi(answer.substr(prefix.size(), 3));
}

void expectStatuses(std::uint16_t port, const std::vector<HandshakeCase>& cases) {
    for (const auto& handshake : cases) {
        const std::string host = withPort(handshake.host, port);
        EXPECT_EQ(handshakeStatus(port, host, handshake.origin), handshake.expectedStatus)
            << "Host: " << host << ", Origin: " << handshake.origin.value_or("(none)");
    }
}

using HandshakeTest = ProgramTest;

TEST_P(HandshakeTest, WithoutAllowlistAcceptsEveryOriginButOnlyLoopbackHosts) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));

    expectStatuses(port, {
        {"127.0.0.1:PORT", std::nullopt, kSwitchingProtocols},
        {"localhost:PORT", std::nullopt, kSwitchingProtocols},
        {"127.0.0.1:PORT", "http://any.example", kSwitchingProtocols},
        {"localhost:PORT", "null", kSwitchingProtocols},
        {"evil.example:PORT", std::nullopt, kForbidden},
        {"localhost.evil.example:PORT", "http://any.example", kForbidden},
        {"127.0.0.1", std::nullopt, kForbidden},
        {"127.0.0.1:1", std::nullopt, kForbidden},
        {"127.0.0.2:PORT", std::nullopt, kForbidden},
    });
}

TEST_P(HandshakeTest, WithAllowlistAcceptsListedOriginsAndPagesWithoutOrigin) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(
        startListening(port, {"--allow-origin=http://good.example", "--allow-origin=http://also.example"}));

    expectStatuses(port, {
        {"127.0.0.1:PORT", "http://good.example", kSwitchingProtocols},
        {"localhost:PORT", "http://also.example", kSwitchingProtocols},
        {"127.0.0.1:PORT", std::nullopt, kSwitchingProtocols},
        {"127.0.0.1:PORT", "http://evil.example", kForbidden},
        {"127.0.0.1:PORT", "https://good.example", kForbidden},
        {"127.0.0.1:PORT", "http://good.example.evil.example", kForbidden},
        {"127.0.0.1:PORT", "http://good.example:8080", kForbidden},
        {"127.0.0.1:PORT", "null", kForbidden},
        {"evil.example:PORT", "http://good.example", kForbidden},
    });
}

INSTANTIATE_TEST_SUITE_P(Programs, HandshakeTest, ::testing::ValuesIn(bothPrograms()), programName);

}  // namespace
}  // namespace integration
