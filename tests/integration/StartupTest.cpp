// Start-up as a user meets it: the port argument, the single-instance lock, a taken port and
// the loopback-only listener.

#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/support/programs/Loopback.h"
#include "tests/integration/ProgramTest.h"
#include "tests/support/programs/TcpSocket.h"
#include "tests/support/programs/WsClient.h"

namespace integration {
namespace {

using StartupTest = ProgramTest;

// True when every text of `lines` occurs in `output`, each after the one before it.
::testing::AssertionResult inOrder(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (const auto& line : lines) {
        const auto at = output.find(line, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << line << "\" missing or out of order in:\n"
                                                 << output;
        from = at + line.size();
    }
    return ::testing::AssertionSuccess();
}

// The argument carries "port=<n>" between other words, and the log must show, in this order, the
// argument as received, the parsed port, the start, the listening port, and one connection opening
// and then closing.
TEST_P(StartupTest, TakesThePortFromAnywhereInTheFirstArgumentAndLogsItsStart) {
    const std::uint16_t port = freeLoopbackPort();
    const std::string portText = std::to_string(port);
    const std::string argument = "xyz port=" + portText + " abc";
    auto running = start({argument});
    ASSERT_TRUE(waitUntilListening(port, kStartTimeout)) << running->output();

    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));
    page.close();
    // Waiting for the close line first means the whole sequence is already in the output before
    // inOrder reads it.
    ASSERT_TRUE(running->waitForOutput("连接关闭", kFrameTimeout)) << running->output();
    EXPECT_TRUE(inOrder(running->output(),
                        {"接收到的参数:" + argument, "解析的端口：" + portText, "开始启动服务",
                         "启动网络监听,端口：" + portText, "连接成功", "连接关闭"}));
}

TEST_P(StartupTest, FallsBackToTheDefaultPortForAPortOutOfRange) {
    // The fallback cannot bind a default port that is already taken, so the test is skipped rather
    // than failed.
    if (!loopbackPortFree(program().defaultPort))
        GTEST_SKIP() << "default port " << program().defaultPort << " is in use on this machine";

    // 0 lies below the port range, 65536 is one past the 16-bit maximum, and the 20-digit value
    // overflows even a 64-bit integer. Each of these must end on the default port, bound to
    // loopback only, with the process still running.
    for (const std::string argument : {"port=0", "port=65536", "port=99999999999999999999"}) {
        SCOPED_TRACE(argument);
        auto running = start({argument});
        EXPECT_TRUE(waitUntilListening(program().defaultPort, kStartTimeout)) << running->output();
        EXPECT_EQ(listeningAddresses(program().defaultPort), std::vector<std::string>{"127.0.0.1"});
        EXPECT_TRUE(running->running()) << running->output();
    }
}

// The first instance is started and listening on `port`. A second instance given another port must
// exit on its own with status 0 and never listen, while the first still answers "init" with its
// load-complete frame.
TEST_P(StartupTest, SecondInstanceEndsAtOnceWithStatusZeroWhileTheFirstKeepsServing) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));
    const std::uint16_t secondPort = freeLoopbackPort();

    auto second = start({"port=" + std::to_string(secondPort)});
    // An empty optional here means the process still ran when the timeout passed.
    const std::optional<int> status = second->waitForExit(kFrameTimeout);
    ASSERT_TRUE(status.has_value()) << "the second instance still runs:\n" << second->output();
    // WIFEXITED rules out an end by signal before WEXITSTATUS is read.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(listeningAddresses(secondPort).empty());

    WsClient page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, port));
    page.send(kInit);
    EXPECT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(program().loadComplete));
}

TEST_P(StartupTest, TakenPortReportsTheFailureAndKeepsTheProcessRunning) {
    // The occupant keeps the port bound for the whole test, so the program's own bind on it fails.
    const TcpSocket occupant = TcpSocket::listenOnLoopback();
    const std::uint16_t port = occupant.localPort();

    auto running = start({"port=" + std::to_string(port)});
    const std::string failure = "服务启动失败";
    ASSERT_TRUE(running->waitForOutput(failure, kFrameTimeout)) << running->output();
    // No exit status within kSilence means the process outlived the failed start.
    EXPECT_FALSE(running->waitForExit(kSilence).has_value()) << running->output();

    const std::string output = running->output();
    // The failure text is known to be present from the assert above, so find gives a real
    // position. The reason is everything after that first occurrence, and it must hold more than
    // spaces and line breaks.
    const std::string reason = output.substr(output.find(failure) + failure.size());
    EXPECT_NE(reason.find_first_not_of(" \r\n"), std::string::npos)
        << "no reason after the failure line:\n" << output;
}

// Another loopback address reaches a socket bound to every interface but not one bound to
// 127.0.0.1; the kernel's socket table shows the bound address for every interface at once.
TEST_P(StartupTest, ListensOnTheLoopbackAddressOnly) {
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startListening(port));

    EXPECT_EQ(listeningAddresses(port), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(TcpSocket::connectTo("127.0.0.2", port).valid());
    EXPECT_TRUE(TcpSocket::connectTo("127.0.0.1", port).valid());
}

// The suite runs once for each program that bothPrograms returns, and programName names each
// instance.
INSTANTIATE_TEST_SUITE_P(Programs, StartupTest, ::testing::ValuesIn(bothPrograms()), programName);

}  // namespace
}  // namespace integration
