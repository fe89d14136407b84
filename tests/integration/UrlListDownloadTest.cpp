/*
 * Integration tests for URL-list folders sent as "down_json", "add_json" and "add_urls": each file
 * is probed with a single-byte GET unless its size and name are given, and then the folder is
 * downloaded. serveList serves the files and records each one's MD5 in m_md5 under its served
 * name, and expectCopies later compares the local copies against those digests. probes and
 * blockGets split the server log by whether the Range is "0-0", with an optional start index so a
 * later run can be checked on its own. urlsCompleteIn reads the folder database with SQLite
 * directly to see which URLs were recorded as complete. The tests check the final event's
 * counters, the concurrency shown by "inFlight", naming collisions, stops, resumes and a kill
 * followed by a restart.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/DownloadFixture.h"
#include "tests/support/programs/NginxProcess.h"

namespace integration {
namespace {

// Used as "FilePart"; files of 3 * kSmallBlock then need several blocks each, so a stop can land
// in the middle of a file.
constexpr std::uint64_t kSmallBlock = 65536;

// The URLs that the folder database `database` records complete.
std::set<std::string> urlsCompleteIn(const std::string& database) {
    std::set<std::string> done;
    sqlite3* db = nullptr;
    // Opened read-only; if the open or the prepare fails the set is returned empty, which the kill
    // test then reports as too few recorded files.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select url from files where complete=1;", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                done.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        // sqlite3_finalize and sqlite3_close both accept a null handle, so they run even when the
        // prepare or the open failed, and close also releases a handle that open_v2 allocated on
        // failure.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return done;
}

// URL-list folders ("down_json"): every file probed (at most "ThreadQuery" at once), then the
// folder downloaded like a server folder.
class UrlListDownloadTest : public DownloadFixture {
protected:
    // Serves `count` files named <prefix><i>.bin of varied sizes and gives the URL-list command
    // of a folder `name` holding them, without names or sizes (each is probed).
    Json::Value serveList(const std::string& name, const std::string& prefix, int count, std::uint64_t size = 20000) {
        // No "name" is set here; send adds it, so the same command can go out as "down_json"
        // several times.
        Json::Value command = object({{"id", "list-" + name}, {"nameLoc", name}});
        command["files"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            const std::string file = prefix + std::to_string(i) + ".bin";
            // File i has `size` + i * 100 bytes, for example 20000, 20100, … 24900 for 50 files at
            // the default, and a distinct i + 1 argument per file, so the copies can be told
            // apart.
            m_md5[file] = serveFile(file, size + static_cast<std::uint64_t>(i) * 100, static_cast<unsigned>(i + 1));
            command["files"].append(object({{"fileUrl", server().url("/files/" + file)}}));
        }
        return command;
    }

    static void send(Page& page, Json::Value command, const char* name) {
        command["name"] = name;
        page.send(command);
    }

    // Fatal failures inside finalEvent only leave this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; the final event is returned through `end`.
    static void downJson(Page& page, const Json::Value& command, Json::Value& end) {
        send(page, command, "down_json");
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));
    }

    // With an empty `rel` the result is the list folder itself, as the directory listing in the
    // naming test uses it.
    std::string local(const Json::Value& command, const std::string& rel) const {
        return folder().file(command["nameLoc"].asString() + "/" + rel);
    }

    // Every served file named in `names` arrived byte for byte in the folder of `command`.
    void expectCopies(const Json::Value& command, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            // A missing file stops the loop at once, because reading its digest would fail anyway.
            ASSERT_TRUE(std::filesystem::exists(local(command, name)));
            EXPECT_EQ(md5OfFile(local(command, name)), m_md5[name]);
        }
    }

    std::vector<std::string> servedNames(const std::string& prefix, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(prefix + std::to_string(i) + ".bin");
        return names;
    }

    // The logged probes (GET of byte 0 only) since `from`.
    std::vector<Json::Value> probes(std::size_t from = 0) {
        std::vector<Json::Value> found;
        const auto all = server().fileRequests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (rangeOf(all[i]) == "0-0")
                found.push_back(all[i]);
        return found;
    }

    // The logged block requests (anything but a probe) since `from`.
    std::vector<Json::Value> blockGets(std::size_t from = 0) {
        std::vector<Json::Value> found;
        const auto all = server().fileRequests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (rangeOf(all[i]) != "0-0")
                found.push_back(all[i]);
        return found;
    }

    // Keyed by served file name and filled by serveList and serveFile calls; within a test each
    // round uses its own prefix, so entries never overwrite one another.
    std::map<std::string, std::string> m_md5;
};

TEST_P(UrlListDownloadTest, FiftyUrlsAreProbedFiveAtATimeThenDownloaded) {
    Page page;
    // "ThreadQuery" limits the probes running at once and "ThreadChild" the files downloaded at
    // once.
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadQuery", 5}, {"ThreadChild", 3}})));
    const Json::Value command = serveList("fifty", "u", 50);
    // Held answers overlap, so the log shows how many probes the server had at once.
    server().control(object({{"delayGet", 60}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 50);
    EXPECT_EQ(end["cmpCount"], 50);
    EXPECT_EQ(end["repeatCount"], 0);
    EXPECT_EQ(end["errCount"], 0);
    expectCopies(command, servedNames("u", 50));
    // Both the folder database and the per-file block databases must be gone after completion, so
    // the search goes through subfolders as well.
    EXPECT_TRUE(databasesBelow(folder().path()).empty()) << "the folder and block databases are deleted on completion";

    const auto probed = probes();
    ASSERT_EQ(probed.size(), 50u) << "one probe per URL";
    int most = 0;
    for (const Json::Value& probe : probed)
        most = std::max(most, probe["inFlight"].asInt());
    EXPECT_EQ(most, 5) << "\"ThreadQuery\" 5: five probes at once, never more";
    const std::size_t blocks = blockGets().size();
    // Every file here is smaller than one block, so each needs exactly one block request.
    EXPECT_EQ(blocks, 50u) << "one block per file";

    // One "query_process" per probed file; the last one carries the totals after all 50 probes.
    const auto progress = page.seen("query_process");
    ASSERT_EQ(progress.size(), 50u);
    EXPECT_EQ(progress.back()["fileIndex"], 50);
    EXPECT_EQ(progress.back()["fileCount"], 50);
    EXPECT_EQ(progress.back()["errCount"], 0);
    // The expected total is 50 * 20000 + 100 * (0 + 1 + … + 49) = 1000000 + 122500 = 1122500
    // bytes.
    std::uint64_t total = 0;
    for (int i = 0; i < 50; ++i)
        total += 20000 + static_cast<std::uint64_t>(i) * 100;
    EXPECT_EQ(progress.back()["lenSvr"].asUInt64(), total);
}

// Names from the probes (Content-Disposition) and from the page that meet: every URL arrives,
// the later ones (in row order: the list's order, as no size is known) numbered; only the URL
// listed twice is a repeat. A stop in the download phase and the same "down_json" again keep
// every name.
TEST_P(UrlListDownloadTest, UrlsWhoseNamesMeetAllArriveUnderNumberedNames) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 2}, {"FilePart", Json::UInt64(kSmallBlock)}})));
    Json::Value command = serveList("meet", "m", 5, 3 * kSmallBlock);
    Json::Value headers(Json::objectValue);
    // m1 and m2 both claim "same.bin" and m3 claims "given.bin", which the page also asks for as
    // file 4's local name.
    headers["m1.bin"]["Content-Disposition"] = "attachment; filename=\"same.bin\"";
    headers["m2.bin"]["Content-Disposition"] = "attachment; filename=\"same.bin\"";
    headers["m3.bin"]["Content-Disposition"] = "attachment; filename=\"given.bin\"";
    server().control(object({{"fileHeaders", headers}}));
    // The page names the fifth file like the fourth one's server name.
    command["files"][4]["nameLoc"] = "given.bin";
    // A sixth entry repeats m0's URL; it must count as a repeat and create no file of its own.
    command["files"].append(object({{"fileUrl", server().url("/files/m0.bin")}}));
    // Later rows that meet a name already taken get "(1)", so "same.bin" and "given.bin" each gain
    // one numbered twin, which gives renameCount 2.
    const std::map<std::string, std::string> lands = {{"m0.bin", "m0.bin"},        {"m1.bin", "same.bin"},
                                                      {"m2.bin", "same(1).bin"},   {"m3.bin", "given.bin"},
                                                      {"m4.bin", "given(1).bin"}};

    server().control(object({{"throttleGet", 200000}}));
    send(page, command, "down_json");
    // The first progress event shows the download phase has begun, so the stop falls after every
    // name has been settled.
    ASSERT_TRUE(page.waitFor({"down_process"}, command["id"].asString(), kDownloadTimeout)) << "no progress";
    page.send(object({{"name", "stop_file"}, {"id", command["id"]}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));
    ASSERT_EQ(end["name"], "down_stoped") << jsonText(end);
    server().control(object({{"throttleGet", 0}}));

    // The same command again must keep the names chosen in the first run and finish all six
    // entries.
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 6);
    EXPECT_EQ(end["cmpCount"], 6);
    EXPECT_EQ(end["repeatCount"], 1);
    EXPECT_EQ(end["renameCount"], 2);
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(local(command, "")))
        found.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const auto& [served, name] : lands) {
        SCOPED_TRACE(served);
        expected.insert(name);
        EXPECT_EQ(md5OfFile(local(command, name)), m_md5[served]);
    }
    // Compared as whole sets, so any leftover partial file or extra numbered name in the folder
    // fails the test.
    EXPECT_EQ(found, expected) << "each file under one name, nothing else";
}

// A stock server's links that all end in the same name ("…/download"): one file each.
TEST_P(UrlListDownloadTest, LinksEndingInTheSameNameAreAllKept) {
    // nginx serves the same root as the test server, so files created with serveFile are reachable
    // through nginx.url.
    testsupport::NginxProcess nginx(server().root().path());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 2}})));
    Json::Value command = object({{"id", "list-download"}, {"nameLoc", "links"}});
    unsigned seed = 1;
    for (const std::string dir : {"a", "b", "c", "d"}) {
        std::filesystem::create_directories(std::filesystem::path(server().root().path()) / dir);
        // Sizes 29000, 28000, 27000 and 26000 with seeds 1 to 4, so each "download" file differs
        // from the others.
        m_md5[dir] = serveFile(dir + "/download", 30000 - seed * 1000, seed);
        ++seed;
        command["files"].append(object({{"fileUrl", nginx.url("/files/" + dir + "/download")}}));
    }
    // A fifth link repeats b's URL: it is counted in repeatCount and must not produce
    // "download(4)".
    command["files"].append(object({{"fileUrl", nginx.url("/files/b/download")}}));

    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 5);
    EXPECT_EQ(end["cmpCount"], 5);
    EXPECT_EQ(end["repeatCount"], 1);
    EXPECT_EQ(end["renameCount"], 3);
    // Names are given in list order: the first link keeps "download" and the next three get "(1)"
    // to "(3)", which gives renameCount 3.
    EXPECT_EQ(md5OfFile(local(command, "download")), m_md5["a"]);
    EXPECT_EQ(md5OfFile(local(command, "download(1)")), m_md5["b"]);
    EXPECT_EQ(md5OfFile(local(command, "download(2)")), m_md5["c"]);
    EXPECT_EQ(md5OfFile(local(command, "download(3)")), m_md5["d"]);
    EXPECT_FALSE(std::filesystem::exists(local(command, "download(4)")));
}

// A probe that fails, and one that finds a file over the size limit, stop the folder before any
// download; with "IgoChildErr" they are counted, the other files arrive and the file fails.
TEST_P(UrlListDownloadTest, FailingProbeStopsTheFolderUnlessIgnored) {
    struct Case {
        const char* label;
        bool tooLarge;  // else the server answers 404
        int code;
    };
    // A 404 probe ends with code 8; a Content-Range total above the size limit ends with code 9.
    const std::vector<Case> cases = {{"404", false, 8}, {"too large", true, 9}};
    int run = 0;
    for (const Case& c : cases)
        for (const bool ignore : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (ignore ? ", IgoChildErr" : ", stop at the failure"));
            server().reset();
            Page page;
            ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadQuery", 3}, {"IgoChildErr", ignore}})));
            // The run counter gives each round its own file prefix and folder name, so earlier
            // rounds' files and databases do not clash with this one.
            const std::string prefix = "f" + std::to_string(++run) + "-";
            const Json::Value command = serveList("fail" + std::to_string(run), prefix, 6);
            const std::string bad = prefix + "0.bin";
            Json::Value plan(Json::objectValue);
            if (c.tooLarge) {
                plan["fileHeaders"][bad]["Content-Range"] = "bytes 0-0/200000000000";
            } else {
                plan["failPath"][bad] = "status404";
            }
            server().control(plan);
            // Earlier rounds may leave folder databases behind, so the check below compares
            // against the count taken here.
            const std::size_t databasesBefore = databasesIn(folder().path()).size();
            Json::Value end;
            ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
            ASSERT_EQ(end["name"], "down_error") << jsonText(end);
            EXPECT_EQ(end["code"], c.code);
            EXPECT_EQ(end["fileCount"], 6);
            // Without "IgoChildErr" the failed probe stops the folder before the download phase,
            // so nothing is fetched and the folder database stays.
            if (!ignore) {
                EXPECT_TRUE(blockGets().empty()) << "no download after a failed probe";
                EXPECT_EQ(end["cmpCount"], 0);
                EXPECT_EQ(databasesIn(folder().path()).size(), databasesBefore + 1) << "the folder database stays";
                continue;
            }
            const auto progress = page.seen("query_process");
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back()["errCount"], 1);
            EXPECT_EQ(progress.back()["fileIndex"], 6);
            EXPECT_EQ(end["cmpCount"], 5);
            EXPECT_EQ(end["errCount"], 1);
            // Only the 404 is counted as a network error; the size-limit failure is not.
            EXPECT_EQ(end["netCount"], c.tooLarge ? 0 : 1);
            ASSERT_EQ(end["errFiles"].size(), 1u) << jsonText(end);
            EXPECT_EQ(end["errFiles"][0]["url"], server().url("/files/" + bad));
            EXPECT_EQ(end["errFiles"][0]["errCode"], c.code);
            for (const Json::Value& request : blockGets())
                EXPECT_NE(request["target"], "/files/" + bad) << "the failed file is not fetched";
            // All served files except the failed one (index 0) must have arrived.
            std::vector<std::string> fetched = servedNames(prefix, 6);
            fetched.erase(fetched.begin());
            expectCopies(command, fetched);
        }
}

TEST_P(UrlListDownloadTest, StopDuringProbingEndsBeforeAnyDownload) {
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        server().reset();
        // Held answers are switched off while serving and turned back on after, so only the
        // program's probes are slowed.
        server().control(object({{"delayGet", 0}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadQuery", 3}})));
        const std::string prefix = tip ? "pt" : "ps";
        const Json::Value command = serveList(tip ? "probe-stop-tip" : "probe-stop-silent", prefix, 8);
        server().control(object({{"delayGet", 1500}}));
        send(page, command, "down_json");
        // Three logged requests means "ThreadQuery" 3 probes are open when the stop is sent.
        ASSERT_TRUE(waitForFileRequests(3, kFrameTimeout)) << "no probes";
        page.send(object({{"name", "stop_file"}, {"id", command["id"]}, {"tip", tip}}));
        // Collects for longer than the 1500 hold, so any event from a probe that was not aborted
        // would arrive in this window.
        const auto ended = page.collectFor({"down_complete", "down_error", "down_stoped"}, std::chrono::milliseconds(2500));
        if (tip) {
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended.front()["name"], "down_stoped") << jsonText(ended.front());
        } else {
            EXPECT_TRUE(ended.empty()) << "a stop without tip sends nothing: " << jsonText(ended.front());
        }
        EXPECT_TRUE(page.seen("query_process").empty()) << "the aborted probes are not reported";
        EXPECT_TRUE(blockGets().empty()) << "the download phase does not start";

        // The same command probes every file again and downloads the folder.
        server().control(object({{"delayGet", 0}}));
        Json::Value end;
        // Nothing from the stopped run is kept, so all eight files are probed again here before
        // the download.
        ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(end["cmpCount"], 8);
        expectCopies(command, servedNames(prefix, 8));
    }
}

TEST_P(UrlListDownloadTest, StopDuringTheDownloadResumes) {
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        server().reset();
        server().control(object({{"throttleGet", 0}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(
            openPage(page, object({{"ThreadChild", 2}, {"FilePart", Json::UInt64(kSmallBlock)}})));
        const std::string prefix = tip ? "dt" : "ds";
        // Files of 3 * kSmallBlock plus a little, under a throttle, so the stop comes while blocks
        // are still being fetched.
        const Json::Value command = serveList(tip ? "down-stop-tip" : "down-stop-silent", prefix, 6, 3 * kSmallBlock);
        server().control(object({{"throttleGet", 100000}}));
        send(page, command, "down_json");
        ASSERT_TRUE(page.waitFor({"down_process"}, command["id"].asString(), kFrameTimeout)) << "no progress";
        page.send(object({{"name", "stop_file"}, {"id", command["id"]}, {"tip", tip}}));
        const auto ended = page.collectFor({"down_complete", "down_error", "down_stoped"}, std::chrono::milliseconds(2500));
        if (tip) {
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended.front()["name"], "down_stoped") << jsonText(ended.front());
        } else {
            EXPECT_TRUE(ended.empty()) << "a stop without tip sends nothing: " << jsonText(ended.front());
        }
        // The folder database survives the stop and holds the probe results that the resume uses.
        EXPECT_EQ(databasesIn(folder().path()).size(), 1u) << "the folder database stays for the resume";

        server().control(object({{"throttleGet", 0}}));
        const std::size_t firstRun = server().fileRequests().size();
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(end["cmpCount"], 6);
        // Only requests after firstRun are checked; no new probe means the resume took sizes and
        // names from the database.
        EXPECT_TRUE(probes(firstRun).empty()) << "probed files are not probed again";
        expectCopies(command, servedNames(prefix, 6));
    }
}

TEST_P(UrlListDownloadTest, KilledListResumesWithoutFetchingCompletedFilesAgain) {
    Json::Value command;
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 3},
                                                       {"ThreadBlock", 2},
                                                       {"FilePart", Json::UInt64(kSmallBlock)},
                                                       {"ProcSaveTm", 1}})));
        command = serveList("killed", "k", 50, 3 * kSmallBlock);
        server().control(object({{"throttleGet", 200000}}));
        send(page, command, "down_json");
        for (;;) {
            const auto tick = page.waitFor({"down_process"}, command["id"].asString(), kDownloadTimeout);
            ASSERT_TRUE(tick) << "no progress";
            // Waits until progress reaches index 15, so a fair share of the 50 files is finished
            // while others are still open.
            if ((*tick)["index"].asInt() >= 15)
                break;
        }
        // Past one save period: what completed by now is recorded.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Killing the process instead of stopping it leaves only what the periodic save had
        // written.
        process().killNow();
    }
    server().control(object({{"throttleGet", 0}}));
    const std::size_t firstRun = server().fileRequests().size();
    const std::vector<std::string> databases = databasesIn(folder().path());
    ASSERT_EQ(databases.size(), 1u) << "one folder database beside the folder";
    const std::set<std::string> doneAtKill = urlsCompleteIn(databases.front());
    // At least 10 and fewer than all 50 recorded as complete shows the kill landed mid-list, after
    // several saves.
    EXPECT_GE(doneAtKill.size(), 10u) << "the files completed before the kill were not recorded";
    EXPECT_LT(doneAtKill.size(), 50u);

    ASSERT_NO_FATAL_FAILURE(restartProgram());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 3}, {"FilePart", Json::UInt64(kSmallBlock)}})));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 50);
    EXPECT_EQ(end["cmpCount"], 50);
    expectCopies(command, servedNames("k", 50));
    EXPECT_TRUE(databasesBelow(folder().path()).empty());
    EXPECT_TRUE(probes(firstRun).empty()) << "the probe results of the first run were kept";
    const auto all = server().fileRequests();
    for (std::size_t i = firstRun; i < all.size(); ++i) {
        // Log entries hold only the target path; converting it to a full URL makes it comparable
        // with the URLs stored in the database.
        const std::string url = server().url(all[i]["target"].asString());
        EXPECT_EQ(doneAtKill.count(url), 0u) << url << " was complete at the kill and was fetched again";
    }
}

TEST_P(UrlListDownloadTest, EachUrlIsCheckedAgainstItsDigest) {
    Page page;
    // "IgoChildErr" lets the list go on past the digest mismatch, so the other files still arrive.
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"IgoChildErr", true}})));
    Json::Value command = serveList("digests", "g", 3);
    command["files"][0]["md5"] = m_md5["g0.bin"];
    // File 1 is given file 0's digest, so only g1.bin fails the check with code 21.
    command["files"][1]["md5"] = m_md5["g0.bin"];
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 21);
    EXPECT_EQ(end["errCount"], 1);
    ASSERT_EQ(end["errFiles"].size(), 1u) << jsonText(end);
    EXPECT_EQ(end["errFiles"][0]["name"], "g1.bin");
    ASSERT_NO_FATAL_FAILURE(expectCopies(command, {"g0.bin", "g2.bin"}));

    // A digest that is no MD5 refuses the list before anything is probed.
    const std::size_t before = server().fileRequests().size();
    // The bad digest sits in a nested folder; the whole tree is checked before any request, so the
    // server log stays at `before`.
    Json::Value hostile = serveList("hostile-digest", "h", 1);
    Json::Value deep = object({{"nameLoc", "deep"}});
    deep["files"].append(object({{"fileUrl", server().url("/files/h0.bin")}, {"md5", "not an md5"}}));
    hostile["folders"].append(deep);
    ASSERT_NO_FATAL_FAILURE(downJson(page, hostile, end));
    ASSERT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 14);
    EXPECT_EQ(server().fileRequests().size(), before);
}

TEST_P(UrlListDownloadTest, NestedDescriptionLandsInItsTree) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    // In C++17 the right side of the assignment runs before the map insertion, so sizes are 5000,
    // 6000, 7000, 8000 and 9000; given.bin gets 6000, which matches its stated "lenSvr".
    for (const std::string name : {"top.bin", "given.bin", "mid.bin", "deep.bin", "up.bin"})
        m_md5[name] = serveFile(name, 5000 + m_md5.size() * 1000, static_cast<unsigned>(m_md5.size() + 1));
    const auto url = [this](const std::string& name) { return server().url("/files/" + name); };
    // "../tree" is reduced to "tree" inside the download folder, as the "pathLoc" check and the
    // missing parent/"tree" show.
    Json::Value command = object({{"id", "list-tree"}, {"nameLoc", "../tree"}});
    command["files"].append(object({{"fileUrl", url("top.bin")}}));
    // Known size and name: not probed.
    command["files"].append(object({{"fileUrl", url("given.bin")},
                                    {"nameLoc", "my given.bin"},
                                    {"lenSvr", 6000},
                                    {"query", false}}));
    Json::Value deep = object({{"nameLoc", "deep"}});
    deep["files"].append(object({{"fileUrl", url("deep.bin")}}));
    Json::Value mid = object({{"nameLoc", "mid"}});
    mid["files"].append(object({{"fileUrl", url("mid.bin")}}));
    mid["folders"].append(deep);
    mid["folders"].append(object({{"nameLoc", "void"}}));
    command["folders"].append(mid);
    // Both the folder "../../up" and the file "../../up.bin" are cut to their last element, giving
    // up/up.bin inside the tree.
    Json::Value hostile = object({{"nameLoc", "../../up"}});
    hostile["files"].append(object({{"fileUrl", url("up.bin")}, {"nameLoc", "../../up.bin"}}));
    command["folders"].append(hostile);

    send(page, command, "add_json");
    const auto record = page.waitFor({"add_json", "down_error"}, "list-tree", kFrameTimeout);
    ASSERT_TRUE(record);
    ASSERT_EQ((*record)["name"], "add_json") << jsonText(*record);
    EXPECT_EQ((*record)["fileCount"], 5);
    // Only given.bin has its size given; the other four are unknown until probed, so the record
    // shows 6000.
    EXPECT_EQ((*record)["lenSvr"], 6000) << "only the sizes given are known before probing";
    EXPECT_EQ((*record)["fdTask"], true);
    EXPECT_EQ((*record)["pathLoc"], folder().file("tree"));
    EXPECT_TRUE(server().fileRequests().empty()) << "adding probes nothing";

    // The list landed under "tree", so local() needs that name to find the copies.
    command["nameLoc"] = "tree";
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 5);
    EXPECT_EQ(end["cmpCount"], 5);
    EXPECT_EQ(md5OfFile(local(command, "top.bin")), m_md5["top.bin"]);
    // Spaces are dropped from a given name, so "my given.bin" becomes "mygiven.bin".
    EXPECT_EQ(md5OfFile(local(command, "mygiven.bin")), m_md5["given.bin"]);
    EXPECT_EQ(md5OfFile(local(command, "mid/mid.bin")), m_md5["mid.bin"]);
    EXPECT_EQ(md5OfFile(local(command, "mid/deep/deep.bin")), m_md5["deep.bin"]);
    EXPECT_EQ(md5OfFile(local(command, "up/up.bin")), m_md5["up.bin"]);
    // A folder with no files is still created.
    EXPECT_TRUE(std::filesystem::is_directory(local(command, "mid/void")));
    for (const Json::Value& probe : probes())
        EXPECT_NE(probe["target"], "/files/given.bin") << "a file given with its size is not probed";
    // Four probes: one for each file except given.bin, whose size and name were given together
    // with "query" false.
    EXPECT_EQ(probes().size(), 4u);
    const std::filesystem::path parent = std::filesystem::path(folder().path()).parent_path();
    EXPECT_FALSE(std::filesystem::exists(parent / "tree"));
    EXPECT_FALSE(std::filesystem::exists(parent / "up"));
    EXPECT_TRUE(databasesBelow(folder().path()).empty());
}

// A plain folder on a stock file server: its files' links, described as a tree. nginx answers
// each probe (its 416 for the empty file included); the names come from the links.
TEST_P(UrlListDownloadTest, StockNginxFolderArrivesAsAUrlList) {
    testsupport::NginxProcess nginx(server().root().path());
    Page page;
    // "ThreadBlock" 2 lets the 2500000-byte file be fetched as several block requests.
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 2}, {"ThreadBlock", 2}})));
    const std::map<std::string, std::uint64_t> sizes{
        {"a.bin", 70000}, {"b b.bin", 12345}, {"c.bin", 2500000}, {"empty.txt", 0}};
    unsigned seed = 1;
    for (const auto& [name, size] : sizes)
        m_md5[name] = serveFile(name, size, seed++);
    const auto url = [&nginx](const std::string& path) { return nginx.url("/files/" + path); };
    Json::Value command = object({{"id", "list-nginx"}, {"nameLoc", "plain"}});
    command["files"].append(object({{"fileUrl", url("empty.txt")}}));
    Json::Value docs = object({{"nameLoc", "docs"}});
    docs["files"].append(object({{"fileUrl", url("a.bin")}}));
    docs["files"].append(object({{"fileUrl", url("b%20b.bin")}}));
    Json::Value big = object({{"nameLoc", "big"}});
    big["files"].append(object({{"fileUrl", url("c.bin")}}));
    docs["folders"].append(big);
    command["folders"].append(docs);

    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 4);
    EXPECT_EQ(end["cmpCount"], 4);
    EXPECT_EQ(md5OfFile(local(command, "docs/a.bin")), m_md5["a.bin"]);
    // The link's last element as written is the name.
    EXPECT_EQ(md5OfFile(local(command, "docs/b%20b.bin")), m_md5["b b.bin"]);
    EXPECT_EQ(md5OfFile(local(command, "docs/big/c.bin")), m_md5["c.bin"]);
    // An empty file of a list is created empty, counted as empty.
    EXPECT_EQ(end["emptyCount"], 1);
    ASSERT_TRUE(std::filesystem::exists(local(command, "empty.txt")));
    EXPECT_EQ(std::filesystem::file_size(local(command, "empty.txt")), 0u);
    EXPECT_TRUE(databasesBelow(folder().path()).empty());

    std::map<std::string, int> probesPerTarget;
    std::uint64_t bodyBytes = 0;
    // Waits for nine log entries: four probes plus the body requests of a.bin, b.bin and c.bin (1
    // + 1 + 3); the empty file needs no body request.
    for (const auto& entry : nginx.waitForAccessLog(4 + 1 + 1 + 3)) {
        if (entry.range == "bytes=0-0")
            ++probesPerTarget[entry.target];
        else
            bodyBytes += entry.bytesSent;
    }
    EXPECT_EQ(probesPerTarget.size(), 4u);
    for (const auto& [target, count] : probesPerTarget)
        EXPECT_EQ(count, 1) << target << " probed more than once";
    // 70000 + 12345 + 2500000 = 2582345 body bytes in total; anything fetched twice would push the
    // sum higher.
    EXPECT_EQ(bodyBytes, 70000u + 12345u + 2500000u) << "every byte fetched once";

    // The same list again: fetched again whole, into the same places.
    ASSERT_NO_FATAL_FAILURE(downJson(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["cmpCount"], 4);
    EXPECT_EQ(md5OfFile(local(command, "docs/big/c.bin")), m_md5["c.bin"]);
    EXPECT_TRUE(databasesBelow(folder().path()).empty());
}

TEST_P(UrlListDownloadTest, AddUrlsAnswersEachThenItsEnd) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    Json::Value command = object({{"name", "add_urls"}});
    command["urls"] = Json::Value(Json::arrayValue);
    page.send(command);
    // An empty "urls" array gets neither per-URL replies nor "add_urls_end" within the half
    // second.
    EXPECT_TRUE(page.collectFor({"add_url", "add_urls_end"}, std::chrono::milliseconds(500)).empty())
        << "an empty list sends nothing";
    command["urls"].append(object({{"id", "one"}, {"fileUrl", server().url("/files/one.bin")}}));
    command["urls"].append(object({{"id", "two"}, {"fileUrl", server().url("/files/two.bin")}}));
    page.send(command);
    // "add_urls_end" has no id, so it is awaited with an empty one; the per-URL replies must
    // already have come, in list order.
    ASSERT_TRUE(page.waitFor({"add_urls_end"}, "", kFrameTimeout));
    const auto added = page.seen("add_url");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]["id"], "one");
    EXPECT_EQ(added[1]["id"], "two");
    EXPECT_TRUE(server().fileRequests().empty()) << "adding probes nothing";
}

// Runs every test of this suite once with the program given by brannix(), named through
// programName.
INSTANTIATE_TEST_SUITE_P(Brannix, UrlListDownloadTest, ::testing::Values(brannix()), programName);

}  // namespace
}  // namespace integration
