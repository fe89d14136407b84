#include "shell/HandshakePolicy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HandshakePolicy, HostMustNameLoopbackWithTheListeningPort)
{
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
    for (const Case& c : cases) {
        EXPECT_EQ(policy.hostAccepted(c.host), c.accepted) << c.host;
        EXPECT_EQ(policy.accepts(c.host, ""), c.accepted) << c.host;
    }
}

TEST(HandshakePolicy, OriginAgainstAllowlist)
{
    const HandshakePolicy open(9100, {});
    const HandshakePolicy restricted(9100, {"https://app.example", "http://localhost:8080"});
    struct Case {
        std::string origin;
        bool openAccepts;
        bool restrictedAccepts;
    } cases[] = {
        {"", true, true},
        {"https://app.example", true, true},
        {"HTTPS://APP.EXAMPLE", true, true},
        {"http://localhost:8080", true, true},
        {"https://evil.example", true, false},
        {"https://app.example.evil.example", true, false},
        {"http://localhost:8081", true, false},
        {"null", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open.accepts("127.0.0.1:9100", c.origin), c.openAccepts) << c.origin;
        EXPECT_EQ(restricted.accepts("127.0.0.1:9100", c.origin), c.restrictedAccepts) << c.origin;
    }
    EXPECT_TRUE(open.acceptsEveryOrigin());
    EXPECT_FALSE(restricted.acceptsEveryOrigin());
}

TEST(HandshakePolicy, GoodOriginDoesNotRescueBadHost)
{
    const HandshakePolicy policy(9100, {"https://app.example"});
    EXPECT_FALSE(policy.accepts("evil.example:9100", "https://app.example"));
}

}  // namespace
