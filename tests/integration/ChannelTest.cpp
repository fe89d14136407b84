// The control channel as a page sees it: greeting, "init" answers, ignored input, page isolation.

#include <string>

#include <gtest/gtest.h>

#include "tests/integration/PageCrypto.h"
#include "tests/integration/ProgramTest.h"
#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/WsClient.h"

namespace integration {
namespace {

using ChannelTest = ProgramTest;

TEST_P(ChannelTest, GreetsEachPageWithExactlyOneFrame) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient page;
    ASSERT_TRUE(page.connect(port));

    // The first frame must be the greeting, and kSilence must then pass without another, so
    // exactly one frame arrives per connection.
    EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(kGreeting));
    EXPECT_TRUE(page.expectNoFrame(kSilence));
}

TEST_P(ChannelTest, InitAnswersWithTheProgramsLoadComplete) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));

    page.send(kInit);
    // The reply to a configured "init" is the program's own load_complete text, which the
    // parameter holds, so one test serves both programs.
    EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
    EXPECT_TRUE(page.expectNoFrame(kSilence));
}

TEST_P(ChannelTest, SecondInitIsAnsweredOnlyByTheDownloader) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));
    page.send(kInit);
    ASSERT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));

    // What a second "init" does depends on the program: answersEveryInit marks the one that
    // answers again.
    page.send(kInit);
    if (program().answersEveryInit)
        EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
    else
        EXPECT_TRUE(page.expectNoFrame(kSilence));
    // Whichever program runs, the repeated command must not close the connection.
    EXPECT_TRUE(page.isOpen());
}

// "init" without a configuration is silent; as a handled command it still ends the uploader's
// chance of a later "init" on that connection.
TEST_P(ChannelTest, InitWithoutConfigIsSilent) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));

    // Neither an "init" without "config" nor one with an empty object gets an answer.
    page.send(R"({"name":"init"})");
    page.send(R"({"name":"init","config":{}})");
    EXPECT_TRUE(page.expectNoFrame(kSilence));

    // Those silent inits still count as handled commands, so for the program without
    // answersEveryInit this full init is too late and stays unanswered.
    page.send(kInit);
    if (program().answersEveryInit)
        EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
    else
        EXPECT_TRUE(page.expectNoFrame(kSilence));
}

TEST_P(ChannelTest, IgnoresJunkAndUnknownCommandsAndKeepsTheConnection) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));

    // Non-JSON, truncated JSON, an empty frame, an array, an object without a name, a numeric
    // name, an unknown command and a name in the wrong case all get no reply.
    for (const char* junk : {"not json at all", "{\"name\":", "", "[1,2,3]", "{}", "{\"name\":42}",
                             "{\"name\":\"no_such_command\",\"id\":\"x\"}", "{\"name\":\"INIT\"}"})
        page.send(junk);
    EXPECT_TRUE(page.expectNoFrame(kSilence));
    ASSERT_TRUE(page.isOpen());

    // Ignored input is no command: even the uploader still takes "init" as its first one.
    page.send(kInit);
    // None of the junk counted as a first command, so even the program that answers only one
    // "init" answers this one.
    EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
}

TEST_P(ChannelTest, TwoPagesAreGreetedAndAnsweredSeparately) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient pageA;
    WsClient pageB;
    ASSERT_NO_FATAL_FAILURE(openPage(pageA, port));
    ASSERT_NO_FATAL_FAILURE(openPage(pageB, port));

    pageA.send(kInit);
    EXPECT_EQ(pageA.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
    // A's reply goes only to A: B, open on the same port, receives nothing.
    EXPECT_TRUE(pageB.expectNoFrame(kSilence));

    // Page B has its own dispatcher: its first "init" is answered, and only to B.
    pageB.send(kInit);
    EXPECT_EQ(pageB.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
    // B's reply likewise stays off A's connection, showing each connection has a dispatcher of its
    // own.
    EXPECT_TRUE(pageA.expectNoFrame(kSilence));
}

TEST_P(ChannelTest, ServesAgainAfterAPageLeft) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    {
        WsClient leaving;
        ASSERT_NO_FATAL_FAILURE(openPage(leaving, port));
        leaving.send(kInit);
        ASSERT_EQ(leaving.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
        leaving.close();
    }
    // Waits up to kFrameTimeout for this text in the program's output, and prints the whole output
    // if it never appears.
    ASSERT_TRUE(process().waitForOutput("连接关闭", kFrameTimeout)) << process().output();

    WsClient next;
    ASSERT_NO_FATAL_FAILURE(openPage(next, port));
    next.send(kInit);
    EXPECT_EQ(next.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
}

// Frames never reach the log: a connection key, passwords, a 1 MB cookie and a long id with a
// line break leave no trace in the output; the downloader logs each command by name and id only.
TEST_P(ChannelTest, LogHoldsNoFrameContent) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));
    // The key is sent only in encrypted form; both the plain key and the encrypted one must stay
    // out of the log.
    const std::string key = "conn-key-5RZ8Q";
    const std::string encryptedKey = PageCrypto::encryptedConnectionKey(key);
    const std::string password = "pw-91c3e7a0";
    // A 1 MiB cookie: if any part of the frame were logged, the size check at the end would fail.
    const std::string cookie(1 << 20, 'C');
    // The line break would start a new log line if the id were written raw.
    const std::string longId = "id\nforged line " + std::string(2000, 'I');
    const Json::Value config = object({{"Cookie", cookie},
                                       {"AuthPass", password},
                                       {"Proxy", object({{"url", "http://u:" + password + "@127.0.0.1:1"}, {"pwd", password}})},
                                       {"security", object({{"key", encryptedKey}})}});

    // An unknown command sent before init still gets no reply, so the next frame received is
    // init's answer.
    page.send(jsonText(object({{"name", "no_such_command"}, {"id", longId}})));
    page.send(jsonText(object({{"name", "init"}, {"config", config}})));
    ASSERT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
    if (program().logsCommands) {
        // A command without an id is logged with "-" in place of the id.
        EXPECT_TRUE(process().waitForOutput("command init id -", kFrameTimeout)) << process().output();
        // The id's line break must appear as the escape \x0A, and only its start is logged.
        EXPECT_TRUE(process().waitForOutput("command no_such_command id id\\x0Aforged line I", kFrameTimeout));
    }

    const std::string output = process().output();
    // 64 C's and 100 I's are fragments of the cookie and of the long id's tail; the raw "\nforged
    // line" would show an unescaped break.
    for (const std::string& secret : {key, encryptedKey, password, std::string(64, 'C'), std::string(100, 'I'),
                                      std::string("\nforged line")})
        EXPECT_EQ(output.find(secret), std::string::npos) << "the log holds " << secret.substr(0, 20);
    // 64 KiB is far below the 1 MiB cookie alone, so no frame was copied whole into the output.
    EXPECT_LT(output.size(), 64u * 1024u);
}

INSTANTIATE_TEST_SUITE_P(Programs, ChannelTest, ::testing::ValuesIn(bothPrograms()), programName);

}  // namespace
}  // namespace integration
