// The programs started with --max-stages=2: at most two hashes or transfers run at once, the
// others wait in arrival order and start as earlier ones end or stop, and a stop of a waiting one
// ends it at once without it ever reaching the server.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/DownloadFixture.h"
#include "tests/integration/UploadFixture.h"

namespace integration {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kQuiet = std::chrono::milliseconds(400);
const char* const kNames[] = {"A", "B", "C", "D", "E", "F"};

// The event of `id` named one of `names`, among those already received or the next to come.
std::optional<Json::Value> eventOf(Page& page, const std::string& id, std::initializer_list<std::string> names,
                                   std::chrono::milliseconds timeout = kFrameTimeout) {
    for (const std::string& name : names)
        for (const Json::Value& event : page.seen(name))
            if (event["id"].asString() == id)
                return event;
    return page.waitFor(names, id, timeout);
}

// Every event received so far for `id`.
std::vector<std::string> eventsOf(const Page& page, const std::string& id,
                                  std::initializer_list<std::string> names) {
    std::vector<std::string> found;
    for (const std::string& name : names)
        for (const Json::Value& event : page.seen(name))
            if (event["id"].asString() == id)
                found.push_back(name);
    return found;
}

// Waits until `count()` reaches `atLeast`; false on timeout.
template <typename Count>
bool waitForCount(Count count, std::size_t atLeast, std::chrono::milliseconds timeout = kFrameTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count() < atLeast) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// The places that "stage_wait" told for `id`, in order.
std::vector<int> placesOf(Page& page, const std::string& id) {
    page.collectFor({}, kQuiet);
    std::vector<int> places;
    for (const Json::Value& event : page.seen("stage_wait"))
        if (event["id"].asString() == id)
            places.push_back(event["place"].asInt());
    return places;
}

Json::Value stopCommand(const Json::Value& id, bool tip) {
    return object({{"name", "stop_file"}, {"id", id}, {"tip", tip}});
}

// The "Threads:" count of a process, 0 when it cannot be read.
int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

// ---------------------------------------------------------------------------------------------

class UploadStageLimitTest : public UploadFixture {
protected:
    std::vector<std::string> programOptions() const override { return {"--max-stages=2"}; }

    // The ids of the blocks the server received, in arrival order.
    std::vector<std::string> postedIds() {
        std::vector<std::string> ids;
        for (const Json::Value& block : server().blockRequests())
            ids.push_back(requestHeader(block, "id"));
        return ids;
    }
};

const std::initializer_list<std::string> kUploadEnds{"post_complete", "post_error", "post_stoped"};

TEST_P(UploadStageLimitTest, TwoUploadsAtOnceTheRestInArrivalOrder) {
    // The first two blocks get no answer: their uploads hold both places until stopped.
    server().control(object({{"fail", "stall"}, {"atBlock", 1}, {"times", 2}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    std::map<std::string, Json::Value> records;
    std::map<std::string, std::string> paths;
    for (const char* name : kNames) {
        paths[name] = files().writePattern(std::string(name) + ".bin", 1000, name[0]);
        ASSERT_NO_FATAL_FAILURE(addFile(page, paths[name], records[name]));
    }
    const auto id = [&records](const char* name) { return records[name]["id"].asString(); };
    for (const char* name : kNames)
        postFile(page, records[name], 0);
    postFile(page, records["C"], 0);  // a waiting id is taken: the duplicate is ignored

    ASSERT_TRUE(waitForCount([&] { return server().blockRequests().size(); }, 2));
    std::this_thread::sleep_for(kQuiet);
    std::vector<std::string> posted = postedIds();
    EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()), (std::set<std::string>{id("A"), id("B")}));
    // Each waiting upload is told its place; the duplicate of C hears C's place again.
    EXPECT_TRUE(placesOf(page, id("A")).empty());
    EXPECT_EQ(placesOf(page, id("C")), (std::vector<int>{1, 1}));
    EXPECT_EQ(placesOf(page, id("D")), std::vector<int>{2});
    EXPECT_EQ(placesOf(page, id("F")), std::vector<int>{4});

    // Waiting uploads stop at once: D with its event, E silently.
    page.send(stopCommand(records["D"]["id"], true));
    page.send(stopCommand(records["E"]["id"], false));
    const auto stoppedD = eventOf(page, id("D"), kUploadEnds);
    ASSERT_TRUE(stoppedD);
    EXPECT_EQ((*stoppedD)["name"], "post_stoped") << jsonText(*stoppedD);

    // A running upload stops; the next in line takes its place, and F follows when C ends.
    page.send(stopCommand(records["A"]["id"], true));
    for (const auto& [name, end] : {std::pair<const char*, const char*>{"A", "post_stoped"},
                                    {"C", "post_complete"},
                                    {"F", "post_complete"}}) {
        const auto event = eventOf(page, id(name), kUploadEnds, kUploadTimeout);
        ASSERT_TRUE(event) << name;
        EXPECT_EQ((*event)["name"], end) << name << ": " << jsonText(*event);
    }
    page.send(stopCommand(records["B"]["id"], true));
    const auto stoppedB = eventOf(page, id("B"), kUploadEnds);
    ASSERT_TRUE(stoppedB);
    EXPECT_EQ((*stoppedB)["name"], "post_stoped");

    posted = postedIds();
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(std::set<std::string>(posted.begin(), posted.begin() + 2), (std::set<std::string>{id("A"), id("B")}));
    EXPECT_EQ(posted[2], id("C"));
    EXPECT_EQ(posted[3], id("F"));
    EXPECT_EQ(storedMd5(records["C"]), md5OfFile(paths["C"]));
    EXPECT_EQ(storedMd5(records["F"]), md5OfFile(paths["F"]));
    page.collectFor(kUploadEnds, kQuiet);
    EXPECT_TRUE(eventsOf(page, id("E"), kUploadEnds).empty());
    EXPECT_EQ(eventsOf(page, id("C"), kUploadEnds).size(), 1u);
    EXPECT_EQ(eventsOf(page, id("D"), kUploadEnds).size(), 1u);
    // A waiting upload that was stopped did nothing: no block, no resume file.
    EXPECT_EQ(resumeFileOf(paths["D"]), "");
    EXPECT_EQ(resumeFileOf(paths["E"]), "");
}

TEST_P(UploadStageLimitTest, WaitingUploadsOfAClosedPageStillRun) {
    server().control(object({{"throttle", 1000000}}));
    constexpr std::uint64_t kSize = 300000;
    std::vector<Json::Value> records(3);
    std::vector<std::string> paths;
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page));
        for (std::size_t i = 0; i < records.size(); ++i) {
            paths.push_back(files().writePattern("orphan" + std::to_string(i) + ".bin", kSize, 40 + i));
            ASSERT_NO_FATAL_FAILURE(addFile(page, paths[i], records[i]));
        }
        for (const Json::Value& record : records)
            postFile(page, record, 0);
        // Commands are handled in order: this answer means every "post_file" was taken.
        Json::Value marker;
        ASSERT_NO_FATAL_FAILURE(addFile(page, files().writePattern("marker.bin", 10), marker));
        page.close();
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(waitUntilHeld(records[i], kSize, kUploadTimeout)) << paths[i];
        EXPECT_EQ(storedMd5(records[i]), md5OfFile(paths[i]));
    }
    EXPECT_TRUE(process().running());
}

// A page hashing everything the user selected: a thousand "check_file" commands at once.
TEST_P(UploadStageLimitTest, AThousandHashesAllCompleteOnAFewThreads) {
    constexpr int kFiles = 1000;
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    std::vector<std::string> ids, paths;
    for (int i = 0; i < kFiles; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%032x", 0x51a6e000 + i);
        ids.push_back(id);
        paths.push_back(files().writePattern("hash" + std::to_string(i) + ".bin", 100 + i, i));
    }
    const pid_t pid = process().pid();
    const int before = threadsOf(pid);
    std::atomic<bool> done{false};
    std::atomic<int> most{before};
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most.load(), threadsOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (int i = 0; i < kFiles; ++i)
        page.send(object({{"name", "check_file"}, {"id", ids[i]}, {"pathLoc", paths[i]}}));
    std::map<std::string, std::string> digests;
    while (digests.size() < static_cast<std::size_t>(kFiles)) {
        const auto end = page.waitFor({"md5_complete", "md5_error", "post_error", "post_stoped"}, "", kUploadTimeout);
        if (!end || (*end)["name"] != "md5_complete") {
            ADD_FAILURE() << "after " << digests.size() << " digests: " << (end ? jsonText(*end) : "nothing");
            break;
        }
        digests[(*end)["id"].asString()] = (*end)["md5"].asString();
    }
    done = true;
    sampler.join();

    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(digests[ids[i]], md5OfFile(paths[i])) << paths[i];
    // Two hash threads, plus a few that have handed on their place and are just ending (without
    // the bound this run reaches some 200 threads).
    EXPECT_LE(most.load(), before + 16) << "threads before the commands: " << before;
}

INSTANTIATE_TEST_SUITE_P(Quorel, UploadStageLimitTest, ::testing::Values(quorel()), programName);

// ---------------------------------------------------------------------------------------------

class DownloadStageLimitTest : public DownloadFixture {
protected:
    std::vector<std::string> programOptions() const override { return {"--max-stages=2"}; }

    // The files the server was asked for, in arrival order.
    std::vector<std::string> fetchedTargets() {
        std::vector<std::string> targets;
        for (const Json::Value& request : server().fileRequests())
            targets.push_back(request["target"].asString());
        return targets;
    }
};

const std::initializer_list<std::string> kDownloadEnds{"down_complete", "down_error", "down_stoped"};

TEST_P(DownloadStageLimitTest, TwoDownloadsAtOnceTheRestInArrivalOrder) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    std::map<std::string, Json::Value> items;
    std::map<std::string, std::string> md5s;
    for (const char* name : kNames) {
        md5s[name] = serveFile(std::string(name) + ".bin", 1000, name[0]);
        items[name] = item(std::string(name) + ".bin", 1000);
    }
    const auto id = [&items](const char* name) { return items[name]["id"].asString(); };
    const auto target = [](const char* name) { return "/files/" + std::string(name) + ".bin"; };
    // The first two requests get no answer: their downloads hold both places until stopped.
    server().control(object({{"failGet", "stall"}, {"times", 2}}));
    for (const char* name : kNames)
        downFile(page, items[name]);
    downFile(page, items["C"]);  // a waiting id is taken: the duplicate is ignored

    ASSERT_TRUE(waitForCount([&] { return server().fileRequests().size(); }, 2));
    std::this_thread::sleep_for(kQuiet);
    std::vector<std::string> fetched = fetchedTargets();
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()), (std::set<std::string>{target("A"), target("B")}));
    EXPECT_TRUE(placesOf(page, id("B")).empty());
    EXPECT_EQ(placesOf(page, id("C")), (std::vector<int>{1, 1}));
    EXPECT_EQ(placesOf(page, id("E")), std::vector<int>{3});

    // Waiting downloads stop at once: D with its event, E silently.
    page.send(stopCommand(id("D"), true));
    page.send(stopCommand(id("E"), false));
    const auto stoppedD = eventOf(page, id("D"), kDownloadEnds);
    ASSERT_TRUE(stoppedD);
    EXPECT_EQ((*stoppedD)["name"], "down_stoped") << jsonText(*stoppedD);

    // A running download stops; the next in line takes its place, and F follows when C ends.
    page.send(stopCommand(id("A"), true));
    for (const auto& [name, end] : {std::pair<const char*, const char*>{"A", "down_stoped"},
                                    {"C", "down_complete"},
                                    {"F", "down_complete"}}) {
        const auto event = eventOf(page, id(name), kDownloadEnds, kDownloadTimeout);
        ASSERT_TRUE(event) << name;
        EXPECT_EQ((*event)["name"], end) << name << ": " << jsonText(*event);
    }
    page.send(stopCommand(id("B"), true));
    const auto stoppedB = eventOf(page, id("B"), kDownloadEnds);
    ASSERT_TRUE(stoppedB);
    EXPECT_EQ((*stoppedB)["name"], "down_stoped");

    fetched = fetchedTargets();
    ASSERT_EQ(fetched.size(), 4u);
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.begin() + 2),
              (std::set<std::string>{target("A"), target("B")}));
    EXPECT_EQ(fetched[2], target("C"));
    EXPECT_EQ(fetched[3], target("F"));
    EXPECT_EQ(md5OfFile(localPath(items["C"])), md5s["C"]);
    EXPECT_EQ(md5OfFile(localPath(items["F"])), md5s["F"]);
    page.collectFor(kDownloadEnds, kQuiet);
    EXPECT_TRUE(eventsOf(page, id("E"), kDownloadEnds).empty());
    EXPECT_EQ(eventsOf(page, id("C"), kDownloadEnds).size(), 1u);
    EXPECT_EQ(eventsOf(page, id("D"), kDownloadEnds).size(), 1u);
    // A waiting download that was stopped opened nothing: no target file.
    EXPECT_FALSE(std::filesystem::exists(localPath(items["D"])));
    EXPECT_FALSE(std::filesystem::exists(localPath(items["E"])));
}

// A page reloaded while its download waits for a place: the new page takes the waiting
// download over, hears its place again, and gets its events once it runs; the download runs once.
TEST_P(DownloadStageLimitTest, AReloadedPageTakesBackADownloadThatWaitsForItsPlace) {
    std::map<std::string, Json::Value> items;
    std::map<std::string, std::string> md5s;
    for (const char* name : {"A", "B", "C"}) {
        md5s[name] = serveFile(std::string("q") + name + ".bin", 3000, name[0]);
        items[name] = item(std::string("q") + name + ".bin", 3000);
    }
    const auto id = [&items](const char* name) { return items[name]["id"].asString(); };
    // A and B get no answer and hold both places; C waits.
    server().control(object({{"failGet", "stall"}, {"times", 2}}));
    {
        Page first;
        ASSERT_NO_FATAL_FAILURE(openPage(first));
        for (const char* name : {"A", "B", "C"})
            downFile(first, items[name]);
        ASSERT_TRUE(waitForCount([&] { return server().fileRequests().size(); }, 2));
        EXPECT_EQ(placesOf(first, id("C")), std::vector<int>{1});
        first.close();
    }
    Page second;
    ASSERT_NO_FATAL_FAILURE(openPage(second));
    downFile(second, items["C"]);
    EXPECT_EQ(placesOf(second, id("C")), std::vector<int>{1}) << "the new page is told where C waits";
    // The new page takes A back too and stops it: C gets its place.
    downFile(second, items["A"]);
    second.send(stopCommand(id("A"), true));
    const auto stoppedA = eventOf(second, id("A"), kDownloadEnds);
    ASSERT_TRUE(stoppedA);
    EXPECT_EQ((*stoppedA)["name"], "down_stoped") << jsonText(*stoppedA);
    const auto endC = eventOf(second, id("C"), kDownloadEnds, kDownloadTimeout);
    ASSERT_TRUE(endC);
    EXPECT_EQ((*endC)["name"], "down_complete") << jsonText(*endC);
    EXPECT_EQ(md5OfFile(localPath(items["C"])), md5s["C"]);
    const std::vector<std::string> fetched = fetchedTargets();
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "/files/qC.bin"), 1);
    EXPECT_EQ(occurrences(process().output(), "download " + id("C") + " started"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Brannix, DownloadStageLimitTest, ::testing::Values(brannix()), programName);

}  // namespace
}  // namespace integration
