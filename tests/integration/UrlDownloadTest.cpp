/*
 * Integration tests that drive the program through a Page with "down_url" and "add_url" commands
 * against a controllable test server, then check the event sequence, the files in the download
 * folder and the server's request log. The fixture's helpers fit together: urlItem builds a
 * command without a local name, downUrl sends a copy of it as "down_url", and eventsOf gathers the
 * events up to the first final one. stopPartWay and resumeToTheEnd are used in that order on the
 * same item and page. The first slows the server and leaves one block database, and the second
 * sets the server back to full speed and expects that database to be used and then removed.
 * Request counts come from server().fileRequests(), and a probe shows there as a GET of range
 * "0-0".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/DownloadFixture.h"
#include "tests/support/TinyFileSystem.h"

namespace integration {
namespace {

// File size in bytes for the probe-and-blocks test, which expects it to be fetched as exactly
// three block requests after the probe.
constexpr std::uint64_t kTwoAndAHalf = 2500000;

// Downloads of bare URLs: probe, "query_end", "down_begin", then blocks as for a file.
class UrlDownloadTest : public DownloadFixture {
protected:
    // The command for the server's file `name`, without a local name (the probe finds it).
    Json::Value urlItem(const std::string& name) {
        // The "url-" prefix gives each item its own id, so waitFor can pick out this item's
        // events; without "nameLoc" the local name must come from the probe.
        return object({{"id", "url-" + name}, {"fileUrl", server().url("/files/" + name)}});
    }

    // The command is taken by value, so setting "name" leaves the caller's item untouched and the
    // same item can be sent again later, as the resume tests do.
    static void downUrl(Page& page, Json::Value command) {
        command["name"] = "down_url";
        page.send(command);
    }

    // The events of one "down_url" up to its final event, in order.
    static std::vector<Json::Value> eventsOf(Page& page, const Json::Value& item) {
        // Collects only "query_end" and "down_begin" before the final event; "down_process" is not
        // in the wait list, so progress events never show up in the result.
        std::vector<Json::Value> events;
        for (;;) {
            const auto event = page.waitFor({"query_end", "down_begin", "down_complete", "down_error", "down_stoped"},
                                            item["id"].asString(), kDownloadTimeout);
            // On a timeout the loop returns what it has gathered, which can be empty, so callers
            // check for emptiness before reading back() or front().
            if (!event)
                return events;
            events.push_back(*event);
            const std::string name = (*event)["name"].asString();
            // Any other listed name (complete, error or stop) ends the download, so the loop stops
            // there.
            if (name != "query_end" && name != "down_begin")
                return events;
        }
    }

    // Starts "down_url" of `item` against a slowed server and stops it after two progress
    // events: it ends as a stop and keeps its database. Use with ASSERT_NO_FATAL_FAILURE.
    void stopPartWay(Page& page, const Json::Value& item) {
        // Throttling makes the block phase slow enough that at least two progress events arrive
        // before completion, so the stop lands part way through the file.
        server().control(object({{"throttleGet", 400000}}));
        downUrl(page, item);
        // Waiting for "query_end" first makes sure the probe is over, so the stop hits the block
        // phase and not the probe.
        ASSERT_TRUE(page.waitFor({"query_end"}, item["id"].asString(), kFrameTimeout));
        ASSERT_TRUE(page.waitFor({"down_process"}, item["id"].asString(), kFrameTimeout));
        // Two progress events mean some bytes are already on disk, which gives the resume
        // something it must not ask for again.
        ASSERT_TRUE(page.waitFor({"down_process"}, item["id"].asString(), kFrameTimeout));
        page.send(object({{"name", "stop_file"}, {"id", item["id"]}}));
        const std::vector<Json::Value> events = eventsOf(page, item);
        ASSERT_FALSE(events.empty());
        ASSERT_EQ(events.back()["name"], "down_stoped") << jsonText(events.back());
        // Exactly one database is left in the folder: the block database that resumeToTheEnd
        // relies on.
        ASSERT_EQ(databasesIn(folder().path()).size(), 1u);
    }

    // Sends the stopped `item` again against a server at full speed: it resumes without a new
    // "query_end", asks only for bytes it misses (less than the whole `size`), lands as `name`
    // byte for byte and leaves no database. Use with ASSERT_NO_FATAL_FAILURE.
    void resumeToTheEnd(Page& page, const Json::Value& item, const std::string& name, const std::string& md5,
                        std::uint64_t size) {
        server().control(object({{"throttleGet", 0}}));
        const std::size_t firstRun = server().fileRequests().size();
        downUrl(page, item);
        const std::vector<Json::Value> events = eventsOf(page, item);
        // The expected sequence has no "query_end", which shows the resume took the size from the
        // stored database rather than probing again.
        ASSERT_EQ(namesOf(events), (std::vector<std::string>{"down_begin", "down_complete"}))
            << (events.empty() ? std::string("no event") : jsonText(events.back()));
        EXPECT_EQ(md5OfFile(folder().file(name)), md5);
        const auto all = server().fileRequests();
        const std::vector<Json::Value> resumed(all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end());
        // If bytes received before the stop were fetched again, bytesAsked would reach `size`,
        // because the resume would then request the whole file.
        EXPECT_LT(bytesAsked(resumed), size) << "bytes received before the stop were asked again";
        // After completion the block database must be gone, which is also what lets a later
        // stopPartWay in the same folder find exactly one database.
        EXPECT_TRUE(databasesIn(folder().path()).empty());
    }

    static std::vector<std::string> namesOf(const std::vector<Json::Value>& events) {
        std::vector<std::string> names;
        for (const Json::Value& event : events)
            names.push_back(event["name"].asString());
        return names;
    }
};

// "add_url" only records the item, so its reply shows an unknown size (0) and an empty local name,
// and no request reaches the server.
TEST_P(UrlDownloadTest, AddUrlAnswersWithTheRecordWithoutProbing) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    serveFile("r.pdf", 1000);
    Json::Value command = urlItem("r.pdf");
    command["name"] = "add_url";
    page.send(command);
    const auto reply = page.waitFor({"add_url"}, command["id"].asString(), kFrameTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["fileUrl"], command["fileUrl"]);
    EXPECT_EQ((*reply)["lenSvr"], 0);
    EXPECT_EQ((*reply)["nameLoc"], "");
    EXPECT_TRUE(server().fileRequests().empty()) << "adding a URL sends no request";
}

TEST_P(UrlDownloadTest, NewUrlIsProbedThenDownloadedExactly) {
    Page page;
    // "ThreadBlock" 3 allows three block requests at once; the assertions below check both that
    // limit and that it is reached.
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 3}})));
    const std::string md5 = serveFile("r.bin", kTwoAndAHalf);
    // Held answers overlap: the server's log then counts the three block requests in flight.
    server().control(object({{"delayGet", 200}}));
    const Json::Value item = urlItem("r.bin");
    // The server has no free connection slots to hide behind: with delayGet each held answer
    // overlaps the others, so "inFlight" in the log equals the number of requests open at that
    // moment.
    downUrl(page, item);
    const std::vector<Json::Value> events = eventsOf(page, item);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"query_end", "down_begin", "down_complete"}));
    // The first event is "query_end", which carries the probe's results: the size, the local name
    // taken from the URL, and the path inside the download folder.
    const Json::Value& probed = events.front();
    EXPECT_EQ(probed["lenSvr"].asUInt64(), kTwoAndAHalf);
    EXPECT_EQ(probed["nameLoc"], "r.bin");
    EXPECT_EQ(probed["pathLoc"], folder().file("r.bin"));
    EXPECT_EQ(probed["fileUrl"], item["fileUrl"]);
    EXPECT_EQ(md5OfFile(folder().file("r.bin")), md5);
    const auto requests = server().fileRequests();
    // Four requests in total: one single-byte probe and then three block requests for the 2500000
    // bytes.
    ASSERT_EQ(requests.size(), 4u) << "one probe and three blocks";
    EXPECT_EQ(rangeOf(requests.front()), "0-0");
    EXPECT_EQ(requests.front()["inFlight"], 1) << "the probe runs alone";
    // The highest "inFlight" seen over all requests is the concurrency that was actually reached,
    // which must equal "ThreadBlock".
    int most = 0;
    for (const Json::Value& request : requests)
        most = std::max(most, request["inFlight"].asInt());
    EXPECT_EQ(most, 3) << "\"ThreadBlock\" 3 block requests at once";
    EXPECT_TRUE(databasesIn(folder().path()).empty());
}

TEST_P(UrlDownloadTest, ServerNamesLandInsideTheDownloadFolder) {
    struct Case {
        std::string file;
        std::string disposition;
        std::string contentType;
        std::string local;  // empty: fails with 16
    };
    // Each server name is cut down to a bare file name inside the folder: "../../evil.bin" lands
    // as "evil.bin", the absolute "/etc/abs.bin" as "abs.bin", a "filename*" value and a
    // percent-encoded name under a UTF-8 Content-Type are decoded, and spaces are dropped, so " a
    // b.txt" becomes "ab.txt". A NUL byte or a bare ".." leaves no usable name and must fail.
    const std::vector<Case> cases = {
        {"a.bin", "attachment; filename=\"../../evil.bin\"", "", "evil.bin"},
        {"b.bin", "attachment; filename=/etc/abs.bin", "", "abs.bin"},
        {"c.bin", "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.bin", "", "\xE4\xB8\xAD\xE6\x96\x87.bin"},
        {"d.bin", "attachment; filename=%E4%B8%AD.txt", "text/plain; charset=UTF-8", "\xE4\xB8\xAD.txt"},
        {"e.bin", "attachment; filename=\" a b.txt\"", "", "ab.txt"},
        {"f.bin", "attachment; filename=\"x%00y\"; filename*=UTF-8''x", "", ""},
        {"g.bin", "attachment; filename=\"..\"", "", ""},
    };
    // All headers are keyed by served file name and sent in one control call, before the page is
    // opened.
    Json::Value headers(Json::objectValue);
    for (const Case& c : cases) {
        serveFile(c.file, 3000);
        headers[c.file]["Content-Disposition"] = c.disposition;
        if (!c.contentType.empty())
            headers[c.file]["Content-Type"] = c.contentType;
    }
    server().control(object({{"fileHeaders", headers}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        const Json::Value item = urlItem(c.file);
        downUrl(page, item);
        const std::vector<Json::Value> events = eventsOf(page, item);
        ASSERT_FALSE(events.empty());
        // Failing cases end with code 16 and are skipped by the file checks below, since no file
        // is expected.
        if (c.local.empty()) {
            EXPECT_EQ(events.back()["name"], "down_error") << jsonText(events.back());
            EXPECT_EQ(events.back()["code"], 16) << jsonText(events.back());
            continue;
        }
        ASSERT_EQ(events.back()["name"], "down_complete") << jsonText(events.back());
        // The first event is "query_end", whose "pathLoc" shows where the file was placed.
        EXPECT_EQ(events.front()["pathLoc"], folder().file(c.local));
        EXPECT_EQ(std::filesystem::file_size(folder().file(c.local)), 3000u);
    }
    // Checks the places the hostile names point to, so that a file written outside the download
    // folder would be caught even if a copy also landed inside it.
    const std::filesystem::path above = std::filesystem::path(folder().path()).parent_path();
    EXPECT_FALSE(std::filesystem::exists(above / "evil.bin"));
    EXPECT_FALSE(std::filesystem::exists("/etc/abs.bin"));
    EXPECT_TRUE(databasesIn(folder().path()).empty());
}

TEST_P(UrlDownloadTest, FailedProbesEndWith8AndLeaveNothing) {
    // Four ways for a probe to fail: a 404, a reset connection, a Content-Range whose total is
    // "*", and "missing.bin", which is never served.
    serveFile("gone.bin", 3000);
    serveFile("reset.bin", 3000);
    serveFile("unknown.bin", 3000);
    Json::Value headers(Json::objectValue);
    headers["unknown.bin"]["Content-Range"] = "bytes 0-0/*";
    server().control(object({{"failPath", object({{"gone.bin", "status404"}, {"reset.bin", "reset"}})},
                             {"fileHeaders", headers}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    // Each failure gives a single "down_error" with code 8 and no "query_end", and no local file
    // is created.
    for (const std::string name : {"gone.bin", "reset.bin", "unknown.bin", "missing.bin"}) {
        SCOPED_TRACE(name);
        const Json::Value item = urlItem(name);
        downUrl(page, item);
        const std::vector<Json::Value> events = eventsOf(page, item);
        ASSERT_EQ(namesOf(events), std::vector<std::string>{"down_error"});
        EXPECT_EQ(events.back()["code"], 8);
        EXPECT_FALSE(std::filesystem::exists(folder().file(name)));
    }
    EXPECT_TRUE(databasesIn(folder().path()).empty());
}

// A zero-byte file still goes through the full probe, begin and complete sequence; the file is
// created with size 0.
TEST_P(UrlDownloadTest, EmptyUrlGivesAnEmptyFile) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    serveFile("empty.bin", 0);
    const Json::Value item = urlItem("empty.bin");
    downUrl(page, item);
    const std::vector<Json::Value> events = eventsOf(page, item);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"query_end", "down_begin", "down_complete"}));
    EXPECT_EQ(events.front()["lenSvr"], 0);
    ASSERT_TRUE(std::filesystem::exists(folder().file("empty.bin")));
    EXPECT_EQ(std::filesystem::file_size(folder().file("empty.bin")), 0u);
    EXPECT_TRUE(databasesIn(folder().path()).empty());
}

// The page sends the same command again: the stored database gives the size, the name comes
// from the server again, and only the missing bytes are asked for.
TEST_P(UrlDownloadTest, StoppedUrlDownloadResumesWithoutANewQueryEnd) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
    // kRange comes from the fixture; four ranges are enough for a stop to land while part of the
    // file is still missing.
    const std::uint64_t size = 4 * kRange;
    const std::string md5 = serveFile("big.bin", size);
    const Json::Value item = urlItem("big.bin");
    ASSERT_NO_FATAL_FAILURE(stopPartWay(page, item));

    // Before the resume, "add_url" of the stopped item answers with the size kept in the block
    // database instead of the 0 seen for a fresh URL.
    Json::Value add = item;
    add["name"] = "add_url";
    page.send(add);
    const auto record = page.waitFor({"add_url"}, item["id"].asString(), kFrameTimeout);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["lenSvr"].asUInt64(), size) << "the stored size";

    ASSERT_NO_FATAL_FAILURE(resumeToTheEnd(page, item, "big.bin", md5, size));
}

// Every "CfgFile" naming form of the block database ("crc", "md5", and any other text: the
// file's name and the id's CRC) finds the stopped item's database again, also when the name
// comes from the server and so is known only after the probe.
TEST_P(UrlDownloadTest, EveryDatabaseNamingFormResumesAStoppedUrl) {
    const std::uint64_t size = 4 * kRange;
    // Each naming form gets its own page and file name; since resumeToTheEnd leaves the folder
    // with no database, the next round's stopPartWay again finds exactly one.
    for (const std::string gen : {"crc", "md5", "name"}) {
        SCOPED_TRACE(gen);
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}, {"CfgFile", object({{"gen", gen}})}})));
        const std::string name = "named-" + gen + ".bin";
        const std::string md5 = serveFile(name, size);
        const Json::Value item = urlItem(name);
        ASSERT_NO_FATAL_FAILURE(stopPartWay(page, item));
        ASSERT_NO_FATAL_FAILURE(resumeToTheEnd(page, item, name, md5, size));
    }
}

// A stop while the probe waits for its answer ends as a stop: "down_stoped" with "tip", nothing
// without, and never "down_error" 8.
TEST_P(UrlDownloadTest, StopDuringTheProbeEndsAsAStop) {
    serveFile("slow.bin", 3000);
    // Each probe answer is held for 3000, which leaves time to send the stop while the probe is
    // still waiting.
    server().control(object({{"delayGet", 3000}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        Json::Value item = urlItem("slow.bin");
        // A separate id per round keeps the two rounds' events apart in waitFor.
        item["id"] = std::string("slow-") + (tip ? "tip" : "silent");
        const std::size_t before = server().fileRequests().size();
        downUrl(page, item);
        // Waiting until the server has logged the probe makes sure the stop arrives during the
        // probe and not before it starts.
        ASSERT_TRUE(waitForFileRequests(before + 1, kFrameTimeout)) << "no probe";
        page.send(object({{"name", "stop_file"}, {"id", item["id"]}, {"tip", tip}}));
        // With "tip" the first final event must be the stop itself, not a late "query_end", an
        // error or a completion.
        if (tip) {
            const auto end = page.waitFor({"query_end", "down_stoped", "down_error", "down_complete"},
                                          item["id"].asString(), kFrameTimeout);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"], "down_stoped") << jsonText(*end);
        }
        // Longer than the held answer: a probe that was not aborted would go on meanwhile.
        const auto more = page.collectFor({"query_end", "down_stoped", "down_error", "down_complete"},
                                          std::chrono::milliseconds(3500));
        // The streamed message is evaluated only when the expectation fails, so front() is read
        // only when at least one event was collected.
        EXPECT_TRUE(more.empty()) << jsonText(more.front());
    }
    EXPECT_TRUE(databasesIn(folder().path()).empty());
}

TEST_P(UrlDownloadTest, UrlLargerThanTheFreeSpaceEndsWith15) {
    // The tmpfs is mounted inside the download folder and used as the program's "Folder", so its
    // small free space is what the download meets.
    const std::string mountPoint = folder().file("tiny");
    testsupport::TinyFileSystem tiny(mountPoint);
    if (!tiny.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Folder", mountPoint}})));
    serveFile("big.bin", 4 * kRange);
    const Json::Value item = urlItem("big.bin");
    downUrl(page, item);
    const std::vector<Json::Value> events = eventsOf(page, item);
    // The space check happens after the probe has given the size and before any block is
    // requested, so the only events are "query_end" and the error with code 15.
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"query_end", "down_error"}));
    EXPECT_EQ(events.back()["code"], 15);
    EXPECT_EQ(server().fileRequests().size(), 1u) << "only the probe";
}

// Runs every test of the suite once with the program given by brannix(), named through
// programName.
INSTANTIATE_TEST_SUITE_P(Brannix, UrlDownloadTest, ::testing::Values(brannix()), programName);

}  // namespace
}  // namespace integration
