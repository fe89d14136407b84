#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/ScratchDir.h"

namespace testsupport {

// How often `mark` occurs in `text` (a program's log, say), not overlapping.
std::size_t occurrences(const std::string& text, const std::string& mark);

// One started program, owned like a resource: it runs offscreen with a private runtime
// directory and a home directory of its own (so that nothing of the user's settings is read or
// written), its standard output and error go to files in its own scratch directory, and it is
// terminated and reaped when the object goes.
class ProgramProcess {
public:
    // `configHome` becomes the program's XDG_CONFIG_HOME; empty: a directory below its home.
    ProgramProcess(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& configHome = std::string());
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Waits until standard output or error holds `text`; false on timeout or when the
    // program ended without printing it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the program to end; its wait status, or nothing when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    pid_t pid() const { return m_pid; }
    // The program's HOME.
    std::string home() const { return m_scratch.file("home"); }
    // Standard output followed by standard error, as written so far.
    std::string output() const;
    // SIGTERM, a short grace period, then SIGKILL; always reaps.
    void kill();
    // SIGKILL at once (no chance to clean up, like a crash); reaps.
    void killNow();

private:
    bool reap(int options);

    testsupport::ScratchDir m_scratch;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

}  // namespace testsupport
