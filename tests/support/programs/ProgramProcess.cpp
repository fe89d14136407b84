/*
 * Runs a program as a child process with its own scratch directory and watches it by polling. The
 * constructor creates runtime and home directories, builds the argument and environment arrays,
 * and opens stdout.txt and stderr.txt. It then forks and execs with both outputs redirected to
 * those files. Exit status comes from reap(), which caches the first status waitpid returns;
 * running, waitForExit, waitForOutput and both kill paths go through it, so the child is waited
 * for once and not signalled after it was reaped. output() rereads both files on each call.
 */
#include "tests/support/programs/ProgramProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::size_t occurrences(const std::string& text, const std::string& mark) {
    std::size_t count = 0;
    // Searching resumes after each match, so matches never overlap: "aa" occurs twice in "aaaaa".
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + mark.size()))
        ++count;
    return count;
}

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kTerminateGrace = std::chrono::seconds(3);

// The test's environment with the program's display, runtime, home and settings directories
// replaced.
std::vector<std::string> childEnvironment(const std::string& runtimeDir, const std::string& homeDir,
                                          const std::string& configHome) {
    const std::vector<std::string> replaced{
        "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtimeDir, "HOME=" + homeDir,
        "XDG_CONFIG_HOME=" + configHome};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const bool isReplaced = std::any_of(replaced.begin(), replaced.end(), [&text](const std::string& r) {
            // The compared prefix includes the '=', so "HOME=" replaces HOME but leaves a variable
            // such as HOMEDIR alone.
            return text.compare(0, r.find('=') + 1, r, 0, r.find('=') + 1) == 0;
        });
        if (!isReplaced)
            env.push_back(text);
    }
    // Replacements go last, after every inherited entry that did not match one.
    env.insert(env.end(), replaced.begin(), replaced.end());
    return env;
}

void makeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot create " + path);
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

int openOutputFile(const std::string& path) {
    // O_CLOEXEC keeps these descriptors out of the exec'd program, while the dup2 copies on
    // descriptors 1 and 2 carry no such flag and stay open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    return fd;
}

std::string readIfPresent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProgramProcess::ProgramProcess(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& configHome) {
    const std::string runtimeDir = m_scratch.file("runtime");
    makeDirectory(runtimeDir, 0700);
    const std::string homeDir = home();
    makeDirectory(homeDir, 0755);

    std::vector<std::string> argTexts{binary};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts =
        childEnvironment(runtimeDir, homeDir, configHome.empty() ? homeDir + "/.config" : configHome);
    // Built before fork, so the child allocates nothing between fork and execve.
    std::vector<char*> argv = pointersTo(argTexts);
    std::vector<char*> envp = pointersTo(envTexts);

    const int outFd = openOutputFile(m_scratch.file("stdout.txt"));
    const int errFd = openOutputFile(m_scratch.file("stderr.txt"));
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec. The program dies with the test
        // run, so a crashed run leaves no instance holding the lock files.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    // Both output descriptors were closed just above, so a failed fork leaves none open.
    if (m_pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
}

ProgramProcess::~ProgramProcess() {
    kill();
}

bool ProgramProcess::reap(int options) {
    // Once reaped, the pid may belong to another process, so the cached status is returned without
    // another waitpid.
    if (m_status)
        return true;
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(m_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means the child is still running, and the status stays unset.
    if (result == m_pid)
        m_status = status;
    return m_status.has_value();
}

bool ProgramProcess::running() {
    return !reap(WNOHANG);
}

std::optional<int> ProgramProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(WNOHANG) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPollInterval);
    // Empty when the child was still running at the deadline; otherwise the raw wait status, to be
    // read with WIFEXITED and the like.
    return m_status;
}

bool ProgramProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Taken before reading the output: if the child had already ended, its files are complete
        // and this read is final.
        const bool ended = !running();
        if (output().find(text) != std::string::npos)
            return true;
        if (ended || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string ProgramProcess::output() const {
    return readIfPresent(m_scratch.file("stdout.txt")) + readIfPresent(m_scratch.file("stderr.txt"));
}

void ProgramProcess::kill() {
    if (m_pid <= 0 || reap(WNOHANG))
        return;
    ::kill(m_pid, SIGTERM);
    // SIGTERM comes first with kTerminateGrace to act. Only a child still running after that gets
    // SIGKILL and a blocking wait.
    if (!waitForExit(kTerminateGrace)) {
        ::kill(m_pid, SIGKILL);
        reap(0);
    }
}

void ProgramProcess::killNow() {
    if (m_pid <= 0 || reap(WNOHANG))
        return;
    ::kill(m_pid, SIGKILL);
    // The blocking wait after SIGKILL collects the status, so no zombie is left.
    reap(0);
}

}  // namespace testsupport
