#include "fuzz/CommandFuzz.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/statvfs.h>

#include <json/json.h>

#include "shell/app/AppBiz.h"
#include "shell/channel/Dispatcher.h"

namespace {

// The largest file system the scratch folder may live on: a command may ask for a target file
// of many gigabytes, which must fail for want of space instead of filling a real disk.
constexpr unsigned long long kMaxScratchBytes = 1ULL << 30;

constexpr auto kPoll = std::chrono::microseconds(200);
// How long the threads of ended stages may take to finish.
constexpr auto kThreadEndWait = std::chrono::seconds(10);

const char* const kPathMembers[] = {"pathLoc", "folderLoc", "Folder"};

[[noreturn]] void refuse(const std::string& why)
{
    std::fprintf(stderr, "command fuzzing refused: %s\n", why.c_str());
    std::exit(1);
}

[[noreturn]] void fail(const std::string& what, const std::string& text)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what.c_str(), text.c_str());
    __builtin_trap();
}

// The name of an interface other than loopback that is up; empty when there is none.
std::string networkInterfaceUp()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        refuse("cannot list the network interfaces");
    std::string found;
    for (const ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK))
            found = a->ifa_name;
    }
    freeifaddrs(list);
    return found;
}

bool isPathMember(const std::string& name)
{
    for (const char* member : kPathMembers) {
        if (name == member)
            return true;
    }
    return false;
}

// `path` inside `folder`: its parts without empty, "." and ".." parts. An empty path stays empty.
std::string inside(const std::filesystem::path& folder, const std::string& path)
{
    if (path.empty())
        return path;
    std::filesystem::path confined = folder;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..")
            confined /= part;
        start = end + 1;
    }
    return confined.string();
}

// Confines every path member of `v` at any depth; true when one changed.
bool confineMembers(const std::filesystem::path& folder, Json::Value& v)
{
    bool changed = false;
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            Json::Value& member = v[name];
            if (isPathMember(name) && member.isString()) {
                member = inside(folder, member.asString());
                changed = true;
            } else {
                changed = confineMembers(folder, member) || changed;
            }
        }
    } else if (v.isArray()) {
        for (Json::Value& element : v)
            changed = confineMembers(folder, element) || changed;
    }
    return changed;
}

// The threads of this process.
std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

void writeFile(const std::filesystem::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(i * 7 % 251));
}

}  // namespace

CommandFuzz::CommandFuzz(const std::string& program)
{
    const char* scratch = std::getenv("FUZZ_SCRATCH");
    m_scratch = scratch && *scratch ? std::filesystem::path(scratch)
                                    : std::filesystem::temp_directory_path() / ("fuzz-" + program);
    const std::string up = networkInterfaceUp();
    if (!up.empty())
        refuse("network interface " + up + " is up; run in a network namespace of its own (fuzz/run.sh)");
    std::filesystem::create_directories(m_scratch);
    m_scratch = std::filesystem::canonical(m_scratch);
    struct statvfs fs {};
    if (statvfs(m_scratch.c_str(), &fs) != 0 ||
        static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize > kMaxScratchBytes)
        refuse(m_scratch.string() + " is not on a small file system of its own (at most 1 GiB; fuzz/run.sh mounts one)");
    m_showEvents = std::getenv("FUZZ_EVENTS") != nullptr;
    // The system's temporary location (the default download folder) is inside the scratch folder.
    setenv("TMPDIR", (m_scratch / "tmp").c_str(), 1);
}

void CommandFuzz::run(const std::shared_ptr<Dispatcher>& nat, const std::uint8_t* data, std::size_t size)
{
    if (m_threads == 0)
        m_threads = threadCount();
    resetScratch();
    m_events.clear();
    nat->attach([this](const std::string& text) { collect(text); });
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t count = 0; start < input.size() && count < kMaxCommands; ++count) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        nat->handle_json(confine(input.substr(start, end - start)));
        start = end + 1;
    }
    drain();
    nat->detach();
    if (m_showEvents) {
        for (const std::string& text : m_events)
            std::fprintf(stderr, "event: %s", text.c_str());
    }
    checkEvents();
}

std::string CommandFuzz::confine(const std::string& text) const
{
    try {
        Json::Value v;
        if (!Json::Reader().parse(text, v) || !v.isObject() || !confineMembers(m_scratch, v))
            return text;
        return Json::FastWriter().write(v);
    } catch (const std::exception&) {
        return text;
    }
}

// A fresh scratch folder: a small file, an empty one, a folder with a file, the temporary folder.
void CommandFuzz::resetScratch() const
{
    for (const auto& entry : std::filesystem::directory_iterator(m_scratch))
        std::filesystem::remove_all(entry.path());
    std::filesystem::create_directories(m_scratch / "dir");
    std::filesystem::create_directories(m_scratch / "tmp");
    writeFile(m_scratch / "a.txt", 3000);
    writeFile(m_scratch / "empty", 0);
    writeFile(m_scratch / "dir" / "b.bin", 70000);
}

// A stage frees its slot just before its thread lets go of the worker, so after the queue is
// empty the workers' last threads are still ending: wait until the process has no more threads
// than before the first input.
void CommandFuzz::drain() const
{
    StageQueue& stages = AppBiz::instance().stages();
    while (stages.running() > 0 || stages.waiting() > 0)
        std::this_thread::sleep_for(kPoll);
    const auto deadline = std::chrono::steady_clock::now() + kThreadEndWait;
    while (threadCount() > m_threads) {
        if (std::chrono::steady_clock::now() > deadline)
            fail("a thread outlived its input", std::to_string(threadCount()) + " threads");
        std::this_thread::sleep_for(kPoll);
    }
}

void CommandFuzz::collect(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_eventsMt);
    m_events.push_back(text);
}

// Every event is one line holding a JSON object with a non-empty "name" and, when it has one, a
// string "id".
void CommandFuzz::checkEvents() const
{
    for (const std::string& text : m_events) {
        if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
            fail("an event is not one line", text);
        Json::Value v;
        if (!Json::Reader().parse(text, v) || !v.isObject())
            fail("an event is not a JSON object", text);
        if (!v["name"].isString() || v["name"].asString().empty())
            fail("an event has no name", text);
        if (v.isMember("id") && !v["id"].isString())
            fail("an event's id is not a string", text);
    }
}
