#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/programs/ProgramProcess.h"
#include "tests/support/programs/WsClient.h"

namespace integration {

using namespace testsupport;

constexpr auto kFrameTimeout = std::chrono::seconds(5);
constexpr auto kSilence = std::chrono::milliseconds(300);
constexpr auto kStartTimeout = std::chrono::seconds(15);

constexpr char kGreeting[] = "{\"name\":\"load_complete_edge\"}\n";
constexpr char kInit[] = "{\"name\":\"init\",\"config\":{\"ProcSaveTm\":30}}";

// What the tests expect of one of the two programs.
struct ProgramUnderTest {
    std::string name;
    std::string binary;
    std::string lockFile;
    std::uint16_t defaultPort;
    std::string loadComplete;    // the exact answer to "init"
    bool answersEveryInit;       // false: only the first command of a connection may be "init"
    bool logsCommands;           // writes one line per command: its name and id
};

const ProgramUnderTest& quorel();
const ProgramUnderTest& brannix();
std::vector<ProgramUnderTest> bothPrograms();

// A fixture run once for each program: makes sure no other instance holds the program's lock,
// and starts the program on demand.
class ProgramTest : public ::testing::TestWithParam<ProgramUnderTest> {
protected:
    void SetUp() override;
    // Fails the test when the program's output holds a sanitizer report.
    void TearDown() override;

    const ProgramUnderTest& program() const { return GetParam(); }
    // Starts the program with `args` (argv[1] first).
    std::unique_ptr<ProgramProcess> start(const std::vector<std::string>& args) const;
    // Starts the test's program with "port=<port>" plus `options` and waits until it listens;
    // use with ASSERT_NO_FATAL_FAILURE.
    void startListening(std::uint16_t port, const std::vector<std::string>& options = {});
    // Connects `page` to `port` and takes its greeting; use with ASSERT_NO_FATAL_FAILURE.
    static void openPage(WsClient& page, std::uint16_t port);
    // The program started by startListening.
    ProgramProcess& process() { return *m_process; }
    // The XDG_CONFIG_HOME of every program the test starts (its per-user settings), empty at first.
    const ScratchDir& configHome() const { return m_configHome; }

private:
    // Stops the started program and fails the test when it printed a sanitizer report.
    void stopChecked();

    ScratchDir m_configHome;
    std::unique_ptr<ProgramProcess> m_process;
};

std::string programName(const ::testing::TestParamInfo<ProgramUnderTest>& info);
void PrintTo(const ProgramUnderTest& program, std::ostream* out);

}  // namespace integration
