// The handshake checks that keep other web sites and rebound host names off the channel,
// spoken as raw HTTP so that every header is exactly as written here. The programs run offscreen,
// where nobody can be asked: a page origin passes only when the command line lists it or the user
// allowed it in an earlier run (remembered in the program's settings file).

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

TEST_P(HandshakeTest, WithoutConsentRefusesEveryPageOriginAndForeignHosts) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));

    expectStatuses(port, {
        {"127.0.0.1:PORT", std::nullopt, kSwitchingProtocols},
        {"localhost:PORT", std::nullopt, kSwitchingProtocols},
        {"127.0.0.1:PORT", "http://any.example", kForbidden},
        {"localhost:PORT", "null", kForbidden},
        {"localhost:PORT", "http://127.0.0.1:PORT", kForbidden},
        {"evil.example:PORT", std::nullopt, kForbidden},
        {"localhost.evil.example:PORT", "http://any.example", kForbidden},
        {"127.0.0.1", std::nullopt, kForbidden},
        {"127.0.0.1:1", std::nullopt, kForbidden},
        {"127.0.0.2:PORT", std::nullopt, kForbidden},
    });
    EXPECT_TRUE(process().waitForOutput(
        "handshake refused: Host \"127.0.0.1:" + std::to_string(port) +
            "\", Origin \"http://any.example\" (origin not allowed, and no display to ask the user)",
        kFrameTimeout))
        << process().output();
    EXPECT_TRUE(process().waitForOutput("no display to ask the user: any other page origin is refused", kFrameTimeout));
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

// An origin the user allowed in an earlier run is read from the program's own settings file
// ($XDG_CONFIG_HOME/Lumora/<program>.conf) and served like any page; the other program's
// consent does not count.
TEST_P(HandshakeTest, OriginRememberedInTheSettingsFilePasses) {
    const std::string other = program().name == "quorel" ? "brannix" : "quorel";
    configHome().write("Lumora/" + program().name + ".conf",
                       "[consent]\nallowedOrigins=https://stored.example, http://localhost:8080\n");
    configHome().write("Lumora/" + other + ".conf", "[consent]\nallowedOrigins=https://other.example\n");
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));

    expectStatuses(port, {
        {"127.0.0.1:PORT", "https://stored.example", kSwitchingProtocols},
        {"localhost:PORT", "http://localhost:8080", kSwitchingProtocols},
        {"127.0.0.1:PORT", "http://stored.example", kForbidden},
        {"127.0.0.1:PORT", "https://stored.example:8443", kForbidden},
        {"127.0.0.1:PORT", "https://other.example", kForbidden},
        {"evil.example:PORT", "https://stored.example", kForbidden},
    });
    WsClient page;
    ASSERT_TRUE(page.connect(port, {{"Origin", "https://stored.example"}}));
    ASSERT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(kGreeting));
    page.send(kInit);
    EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
}

INSTANTIATE_TEST_SUITE_P(Programs, HandshakeTest, ::testing::ValuesIn(bothPrograms()), programName);

}  // namespace
}  // namespace integration
