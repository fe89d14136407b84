#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Dispatcher;

// What the two command targets share: a fuzz input is a page's session, one command text per
// line, handed to a real dispatcher whose sender collects the events. Before a command is
// handed on, every path it names is confined to a scratch folder; after the last one, every
// stage the commands started has ended, so nothing runs on into the next input.
//
// Confinement: when a command text parses as a JSON object, each string member named "pathLoc",
// "folderLoc" or "Folder" (at any depth) is replaced by the same path inside the scratch folder
// (its parts without empty, "." and ".." parts, joined under the folder); the command is then
// handed on as the compact text of the changed object. Any other text is handed on unchanged.
// The scratch folder is made anew for every input with a few small files; the system's
// temporary location (TMPDIR) is a folder inside it.
//
// The targets refuse to run while any network interface but loopback is up: a command may make
// requests to any URL (run them in a network namespace of their own, as fuzz/run.sh does).
class CommandFuzz {
public:
    // Most commands taken from one input.
    static constexpr std::size_t kMaxCommands = 16;

    // The scratch folder is $FUZZ_SCRATCH, or <system temp>/fuzz-<program>. With FUZZ_EVENTS
    // set, the events of each input are written to standard error.
    explicit CommandFuzz(const std::string& program);

    // Runs one input's commands on `nat` and checks the events it sent.
    void run(const std::shared_ptr<Dispatcher>& nat, const std::uint8_t* data, std::size_t size);

    // The command text with its paths confined to the scratch folder.
    std::string confine(const std::string& text) const;

private:
    void resetScratch() const;
    // Waits until no stage of any worker is running or waiting and their threads have ended.
    void drain() const;
    void collect(const std::string& text);
    void checkEvents() const;

    std::filesystem::path m_scratch;
    // FUZZ_EVENTS set: the events of each input are written to standard error (for replaying).
    bool m_showEvents = false;
    // The threads of the process before the first input.
    std::size_t m_threads = 0;
    std::mutex m_eventsMt;
    std::vector<std::string> m_events;
};
