/*
 * Checks HandshakePolicy's Host and Origin checks for a server listening on port 9100. Each table
 * row gives one header value and the expected answer.
 */
#include "shell/channel/HandshakePolicy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HandshakePolicy, HostMustNameLoopbackWithTheListeningPort)
{
    // The allowlist is empty; the Host check does not depend on it.
    const HandshakePolicy policy(9100, {});
    struct Case {
        std::string host;
        bool accepted;
    } cases[] = {
        {"127.0.0.1:9100", true},
        {"localhost:9100", true},
        {"LOCALHOST:9100", true},
        {"LocalHost:9100", true},
        {"evil.example:9100", false},
        {"127.0.0.1.evil.example:9100", false},
        {"127.0.0.1:9101", false},
        {"localhost:91000", false},
        {"localhost", false},
        {"192.168.1.5:9100", false},
        {"", false},
    };
    // A host passes only with a loopback name, where any letter case of localhost is accepted, and
    // exactly the listening port; prefix tricks, other ports, extra digits or no port all fail.
    for (const Case& c : cases) EXPECT_EQ(policy.hostAccepted(c.host), c.accepted) << c.host;
}

// Without an allowlist only a client without Origin passes at once; every page origin then
// needs the user's consent.
TEST(HandshakePolicy, OriginAgainstAllowlist)
{
    const HandshakePolicy none(9100, {});
    // The allowlist match ignores letter case but needs scheme, host and port to match exactly, so
    // ":8081" and a longer host fail.
    const HandshakePolicy listed(9100, {"https://app.example", "http://localhost:8080"});
    struct Case {
        std::string origin;
        bool listedAccepts;
    } cases[] = {
        {"", true},
        {"https://app.example", true},
        {"HTTPS://APP.EXAMPLE", true},
        {"http://localhost:8080", true},
        {"https://evil.example", false},
        {"https://app.example.evil.example", false},
        {"http://localhost:8081", false},
        {"null", false},
    };
    for (const Case& c : cases) {
        // With no allowlist only the empty Origin passes, and the literal "null" is refused like
        // any page origin.
        EXPECT_EQ(none.originAccepted(c.origin), c.origin.empty()) << c.origin;
        EXPECT_EQ(listed.originAccepted(c.origin), c.listedAccepts) << c.origin;
    }
}

}  // namespace
