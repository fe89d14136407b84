/*
 * Describes the two programs under test and runs each test once per program. Before each test,
 * SetUp waits for the program's lock file to be free. startListening starts the program with a
 * scratch XDG_CONFIG_HOME and waits for its port. Every stop kills the process and fails the test
 * on a sanitizer report in its output.
 */
#include "tests/integration/ProgramTest.h"

#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/programs/Loopback.h"

namespace integration {

namespace {

constexpr auto kLockWait = std::chrono::seconds(3);

// True when some process holds the lock of `lockFile`.
bool lockHeld(const std::string& lockFile) {
    // A lock file that does not exist counts as free.
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    // F_GETLK asks whether a write lock over the whole file could be placed; l_type comes back as
    // F_UNLCK only when no other process holds a conflicting lock.
    const bool held = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool waitUntilUnlocked(const std::string& lockFile) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    // Polls every 50 ms and gives up after kLockWait (3 s).
    while (lockHeld(lockFile)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

const ProgramUnderTest& quorel() {
    // Built once, on first call; the last two flags are answersEveryInit and logsCommands.
    static const ProgramUnderTest program{
        "quorel", QUOREL_BIN, "/tmp/quorel", 9100,
        "{\"browser\":\"edge\",\"name\":\"load_complete\",\"version\":\"2,7,122,25521\"}\n", false, false};
    return program;
}

const ProgramUnderTest& brannix() {
    static const ProgramUnderTest program{
        "brannix", BRANNIX_BIN, "/tmp/brannix", 9700,
        "{\"browser\":\"ie32\",\"name\":\"load_complete\",\"version\":\"1,2,73,25530\"}\n", true, true};
    return program;
}

std::vector<ProgramUnderTest> bothPrograms() {
    return {quorel(), brannix()};
}

void ProgramTest::SetUp() {
    // A failed assertion in SetUp stops the test before its body runs.
    ASSERT_TRUE(waitUntilUnlocked(program().lockFile))
        << "another " << program().name << " holds " << program().lockFile << "; stop it first";
}

std::unique_ptr<ProgramProcess> ProgramTest::start(const std::vector<std::string>& args) const {
    return std::make_unique<ProgramProcess>(program().binary, args, m_configHome.path());
}

void ProgramTest::TearDown() {
    stopChecked();
}

void ProgramTest::stopChecked() {
    if (!m_process)
        return;
    // The sanitizer check runs on every stop, both at TearDown and when startListening replaces a
    // running program.
    m_process->kill();
    const std::string output = m_process->output();
    for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(output.find(report), std::string::npos) << program().name << " reported:\n" << output;
    m_process.reset();
}

void ProgramTest::startListening(std::uint16_t port, const std::vector<std::string>& options) {
    std::vector<std::string> args{"port=" + std::to_string(port)};
    args.insert(args.end(), options.begin(), options.end());
    // A second startListening in one test checks and replaces the first program.
    stopChecked();
    m_process = start(args);
    ASSERT_TRUE(waitUntilListening(port, kStartTimeout))
        << program().name << " does not listen on " << port << "; its output:\n" << m_process->output();
}

void ProgramTest::openPage(WsClient& page, std::uint16_t port) {
    ASSERT_TRUE(page.connect(port)) << "no WebSocket connection to port " << port;
    // Each connection receives the greeting before any command.
    ASSERT_EQ(page.receive(kFrameTimeout), std::optional<std::string>(kGreeting));
}

std::string programName(const ::testing::TestParamInfo<ProgramUnderTest>& info) {
    // Names each instantiated test by its program rather than by an index.
    return info.param.name;
}

void PrintTo(const ProgramUnderTest& program, std::ostream* out) {
    *out << program.name;
}

}  // namespace integration
