#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/DownloadFixture.h"
#include "tests/support/TinyFileSystem.h"
#include "tests/support/programs/LoopFileSystem.h"

namespace integration {
namespace {

constexpr std::uint64_t kSmallBlock = 65536;

// One file of a server folder: where it lies below the folder, and its size.
// The number of blocks of a block database not yet complete; -1 when it cannot be read.
std::int64_t blocksMissing(const std::string& database) {
    std::int64_t total = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from blocks where b_cmp=0;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            total = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return total;
}

struct ServedFile {
    std::string pathRel;
    std::uint64_t size;
};

// One file as a folder's description lists it: the path the page sends, the server's file, its
// id, its size in units, and where it must land below the folder (empty: a repeat, not fetched).
struct Listed {
    std::string pathRel;
    std::string pathSvr;
    std::string fid;
    std::uint64_t units;
    std::string lands;
};

class FolderDownloadTest : public DownloadFixture {
protected:
    // Puts `files` on the server below "served/" and gives the "init_folder" command of a folder
    // `name` holding them, fetched from the server's folder URL. Records each file's MD5.
    Json::Value serveFolder(const std::string& name, const std::vector<ServedFile>& files) {
        Json::Value command;
        command["name"] = "init_folder";
        command["id"] = "folder-" + name;
        command["nameLoc"] = name;
        command["fileUrl"] = server().url("/folder");
        command["files"] = Json::Value(Json::arrayValue);
        unsigned seed = 1;
        for (const ServedFile& f : files) {
            const std::filesystem::path served = std::filesystem::path(server().root().path()) / f.pathRel;
            std::filesystem::create_directories(served.parent_path());
            m_md5[f.pathRel] = md5OfFile(server().root().writePattern(f.pathRel, f.size, seed++));
            command["files"].append(object({{"pathRel", f.pathRel},
                                            {"pathSvr", f.pathRel},
                                            {"nameLoc", std::filesystem::path(f.pathRel).filename().string()},
                                            {"f_id", "f-" + f.pathRel},
                                            {"lenSvr", Json::UInt64(f.size)}}));
        }
        return command;
    }

    // Sends "init_folder" and waits for its "init_file_cmp".
    static void initFolder(Page& page, const Json::Value& command, Json::Value& reply) {
        page.send(command);
        const auto answer = page.waitFor({"init_file_cmp", "down_error"}, command["id"].asString(), kFrameTimeout);
        ASSERT_TRUE(answer) << "no answer to init_folder";
        ASSERT_EQ((*answer)["name"], "init_file_cmp") << jsonText(*answer);
        reply = *answer;
    }

    static Json::Value downCommand(const Json::Value& command) {
        return object({{"name", "down_folder"}, {"id", command["id"]}, {"nameLoc", command["nameLoc"]}});
    }

    static void downFolder(Page& page, const Json::Value& command, Json::Value& end) {
        page.send(downCommand(command));
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));
    }

    std::string localFile(const Json::Value& command, const std::string& rel) const {
        return folder().file(command["nameLoc"].asString() + "/" + rel);
    }

    // Every local file listed matches the served one, byte for byte.
    void expectCopies(const Json::Value& command, const std::vector<ServedFile>& files) {
        for (const ServedFile& f : files) {
            SCOPED_TRACE(f.pathRel);
            ASSERT_TRUE(std::filesystem::exists(localFile(command, f.pathRel)));
            EXPECT_EQ(md5OfFile(localFile(command, f.pathRel)), m_md5[f.pathRel]);
        }
    }

    // Serves every distinct "pathSvr" of `files` (sizes in `unit` bytes) and gives the
    // "init_folder" command of a folder `name` listing them; records each served file's MD5.
    Json::Value serveListed(const std::string& name, const std::vector<Listed>& files, std::uint64_t unit) {
        Json::Value command = object({{"name", "init_folder"},
                                      {"id", "folder-" + name},
                                      {"nameLoc", name},
                                      {"fileUrl", server().url("/folder")}});
        command["files"] = Json::Value(Json::arrayValue);
        unsigned seed = 1;
        for (const Listed& f : files) {
            if (m_md5.count(f.pathSvr) == 0) {
                const std::filesystem::path served = std::filesystem::path(server().root().path()) / f.pathSvr;
                std::filesystem::create_directories(served.parent_path());
                m_md5[f.pathSvr] = md5OfFile(server().root().writePattern(f.pathSvr, f.units * unit, seed++));
            }
            command["files"].append(object({{"pathRel", f.pathRel},
                                            {"pathSvr", f.pathSvr},
                                            {"nameLoc", std::filesystem::path(f.pathRel).filename().string()},
                                            {"f_id", f.fid},
                                            {"lenSvr", Json::UInt64(f.units * unit)}}));
        }
        return command;
    }

    // Every listed file that lands arrived byte for byte under its name, and the folder holds
    // nothing else.
    void expectLanded(const Json::Value& command, const std::vector<Listed>& files) {
        std::set<std::string> expected;
        for (const Listed& f : files) {
            if (f.lands.empty())
                continue;
            SCOPED_TRACE(f.pathSvr + " as " + f.lands);
            expected.insert(f.lands);
            ASSERT_TRUE(std::filesystem::exists(localFile(command, f.lands)));
            EXPECT_EQ(md5OfFile(localFile(command, f.lands)), m_md5[f.pathSvr]);
        }
        const std::filesystem::path root = folder().file(command["nameLoc"].asString());
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                found.insert(entry.path().lexically_relative(root).string());
        EXPECT_EQ(found, expected);
    }

    std::map<std::string, std::string> m_md5;
};

// Distinct server files whose names clean to the same local name, in row order (largest first):
// the later one gets "(1)" before its extension, and a number never takes another file's name;
// letter case counts. The one real repeat (the same "f_id" again) is not fetched.
std::vector<Listed> meetingNames() {
    return {{"a b.txt", "a b.txt", "f1", 24, "ab.txt"},
            {"ab.txt", "ab.txt", "f2", 23, "ab(1).txt"},
            {"again.txt", "ab.txt", "f2", 23, ""},
            {"q?.txt", "q?.txt", "f3", 22, "q.txt"},
            {"q.txt", "q.txt", "f4", 21, "q(1).txt"},
            {"x\\y.txt", "x\\y.txt", "f5", 20, "x/y.txt"},
            {"x/y.txt", "x/y.txt", "f6", 19, "x/y(1).txt"},
            {"sub/.git keep", "sub/.git keep", "f7", 18, "sub/.gitkeep"},
            {"sub/.gitkeep", "sub/.gitkeep", "f8", 17, "sub/.gitkeep(1)"},
            {"Case.txt", "Case.txt", "f9", 16, "Case.txt"},
            {"case.txt", "case.txt", "f10", 15, "case.txt"},
            {"twice.txt", "twice-1.bin", "f11", 14, "twice.txt"},
            {"twice.txt", "twice-2.bin", "f12", 13, "twice(1).txt"}};
}
constexpr int kMeetingRenames = 5;

// The server paths (as sent in "pathSvr": these names need no escapes) of the files that the folder database `databases`
// (the one database of the download folder) records complete, or whose own block database
// says every block is complete.
std::set<std::string> filesDoneIn(const std::vector<std::string>& databases) {
    std::set<std::string> done;
    EXPECT_EQ(databases.size(), 1u) << "one folder database beside the folder";
    if (databases.size() != 1)
        return done;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databases.front().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select pathSvr, complete, pathDB from files;", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const std::string pathSvr = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                const bool complete = sqlite3_column_int(statement, 1) == 1;
                const std::string pathDB = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
                const bool hasBlocks = std::filesystem::exists(pathDB) && !receivedPerBlock(pathDB).empty();
                if (complete || (hasBlocks && blocksMissing(pathDB) == 0))
                    done.insert(pathSvr);
            }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return done;
}

// A folder of `count` files of a few blocks each, of varied sizes, in two sub-folders.
std::vector<ServedFile> manyFiles(int count) {
    std::vector<ServedFile> files;
    for (int i = 0; i < count; ++i)
        files.push_back({(i % 2 ? "odd/" : "even/") + std::to_string(i) + ".bin",
                         3 * kSmallBlock + static_cast<std::uint64_t>(i) * 1000});
    return files;
}

TEST_P(FolderDownloadTest, NestedFolderArrivesWholeLargestFirst) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 1}, {"FilePart", Json::UInt64(kSmallBlock)}})));
    const std::vector<ServedFile> files = {{"a.bin", 100000},
                                           {"sub/b.bin", 1},
                                           {"sub/deep/c.bin", 300000},
                                           {"empty.bin", 0},
                                           {"sub/empty2.bin", 0}};
    Json::Value command = serveFolder("nested", files);
    command["folders"] = Json::Value(Json::arrayValue);
    command["folders"].append(object({{"pathRel", "void"}}));
    command["folders"].append(object({{"pathRel", "sub/void2"}}));
    Json::Value reply;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    EXPECT_EQ(reply["fileCount"], 5);
    EXPECT_EQ(reply["lenSvr"], 400001);
    EXPECT_EQ(reply["fdTask"], true);

    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 5);
    EXPECT_EQ(end["cmpCount"], 5);
    EXPECT_EQ(end["emptyCount"], 2);
    EXPECT_EQ(end["repeatCount"], 0);
    EXPECT_EQ(end["errCount"], 0);
    EXPECT_FALSE(end.isMember("errFiles"));
    expectCopies(command, files);
    EXPECT_EQ(std::filesystem::file_size(localFile(command, "sub/empty2.bin")), 0u) << "an empty file is created";
    EXPECT_TRUE(std::filesystem::is_directory(localFile(command, "void")));
    EXPECT_TRUE(std::filesystem::is_directory(localFile(command, "sub/void2")));
    EXPECT_TRUE(databasesBelow(folder().path()).empty()) << "the folder and block databases are deleted on completion";

    const auto requests = server().folderRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requestHeader(requests.front(), "pathSvr"), "sub/deep/c.bin") << "the largest file comes first";
    EXPECT_EQ(requestHeader(requests.front(), "id"), "f-sub/deep/c.bin");

    // Complete: the database is gone, so the folder cannot be started again.
    page.send(downCommand(command));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));
    EXPECT_EQ(end["name"], "down_error");
    EXPECT_EQ(end["code"], 6);
}

// A server that resets every fifth block request's connection half-way: with "BlockRetry" each
// such block asks again for its rest and the whole folder arrives byte for byte.
TEST_P(FolderDownloadTest, BlockRetryCarriesAFolderPastResetConnections) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 3}, {"BlockRetry", 3},
                                                   {"FilePart", Json::UInt64(kSmallBlock)}})));
    const std::vector<ServedFile> files = manyFiles(8);
    const Json::Value command = serveFolder("flaky", files);
    server().control(object({{"resetEvery", 5}}));
    Json::Value reply, end;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["cmpCount"], 8);
    expectCopies(command, files);
    // 31 blocks (the first file is 3 blocks long, the others 4), and one more request for each
    // reset (every fifth, retries included).
    EXPECT_EQ(server().folderRequests().size(), 38u);
}

TEST_P(FolderDownloadTest, KilledFolderResumesWithoutFetchingCompletedFilesAgain) {
    const std::vector<ServedFile> files = manyFiles(50);
    Json::Value command;
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 3},
                                                       {"ThreadBlock", 2},
                                                       {"FilePart", Json::UInt64(kSmallBlock)},
                                                       {"ProcSaveTm", 1}})));
        command = serveFolder("fifty", files);
        Json::Value reply;
        ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
        server().control(object({{"throttleGet", 200000}}));
        page.send(downCommand(command));
        for (;;) {
            const auto tick = page.waitFor({"down_process"}, command["id"].asString(), kDownloadTimeout);
            ASSERT_TRUE(tick) << "no progress";
            if ((*tick)["index"].asInt() >= 15)
                break;
        }
        // Past one save period: what completed by now is recorded.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        process().killNow();
    }
    server().control(object({{"throttleGet", 0}}));
    const std::size_t firstRun = server().folderRequests().size();
    const std::set<std::string> doneAtKill = filesDoneIn(databasesIn(folder().path()));
    EXPECT_GE(doneAtKill.size(), 12u) << "the files completed before the kill were not recorded";
    EXPECT_LT(doneAtKill.size(), 50u);
    // A file's block database torn as a power cut may leave it: that file starts again.
    std::string torn;
    for (const std::string& database : databasesBelow(folder().path()))
        if (blocksMissing(database) > 0) {
            torn = database;
            break;
        }
    ASSERT_FALSE(torn.empty()) << "no file was in flight at the kill";
    {
        std::ofstream junk(torn, std::ios::binary | std::ios::trunc);
        junk << std::string(4096, '\x5a');
    }

    ASSERT_NO_FATAL_FAILURE(restartProgram());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 3}, {"FilePart", Json::UInt64(kSmallBlock)}})));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 50);
    EXPECT_EQ(end["cmpCount"], 50);
    expectCopies(command, files);
    EXPECT_TRUE(databasesBelow(folder().path()).empty());

    const auto all = server().folderRequests();
    for (std::size_t i = firstRun; i < all.size(); ++i)
        EXPECT_EQ(doneAtKill.count(requestHeader(all[i], "pathSvr")), 0u)
            << requestHeader(all[i], "pathSvr") << " was complete at the kill and was fetched again";
}


TEST_P(FolderDownloadTest, StoppedFolderResumesWithAndWithoutTip) {
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        server().control(object({{"throttleGet", 0}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 2}, {"FilePart", Json::UInt64(kSmallBlock)}})));
        const std::vector<ServedFile> files = manyFiles(6);
        const Json::Value command = serveFolder(tip ? "stop-tip" : "stop-silent", files);
        Json::Value reply;
        ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
        server().control(object({{"throttleGet", 100000}}));
        page.send(downCommand(command));
        ASSERT_TRUE(page.waitFor({"down_process"}, command["id"].asString(), kFrameTimeout)) << "no progress";
        ASSERT_TRUE(page.waitFor({"down_process"}, command["id"].asString(), kFrameTimeout)) << "no progress";
        Json::Value stop = object({{"name", "stop_file"}, {"id", command["id"]}});
        if (!tip)
            stop["tip"] = false;
        page.send(stop);
        const auto ended = page.waitFor({"down_complete", "down_error", "down_stoped"}, command["id"].asString(),
                                        tip ? std::chrono::milliseconds(kFrameTimeout) : std::chrono::milliseconds(2000));
        if (tip) {
            ASSERT_TRUE(ended) << "no final event after the stop";
            EXPECT_EQ((*ended)["name"], "down_stoped") << jsonText(*ended);
        } else {
            EXPECT_FALSE(ended) << "a stop without tip sends nothing: " << jsonText(*ended);
        }
        EXPECT_FALSE(databasesIn(folder().path()).empty()) << "the folder database stays for the resume";

        server().control(object({{"throttleGet", 0}}));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(end["cmpCount"], 6);
        expectCopies(command, files);
    }
}

// A page that reloads without its stop getting through sends "down_folder" again on its new
// connection: the running folder is handed to it, each file is fetched once, and the new page
// hears the one summary.
TEST_P(FolderDownloadTest, ReloadedPageTakesItsRunningFolderBack) {
    const Json::Value config = object({{"ThreadChild", 2}, {"FilePart", Json::UInt64(kSmallBlock)}});
    const std::vector<ServedFile> files = manyFiles(6);
    const Json::Value command = serveFolder("reload", files);
    const std::string id = command["id"].asString();
    {
        Page first;
        ASSERT_NO_FATAL_FAILURE(openPage(first, config));
        Json::Value reply;
        ASSERT_NO_FATAL_FAILURE(initFolder(first, command, reply));
        server().control(object({{"throttleGet", 100000}}));
        first.send(downCommand(command));
        ASSERT_TRUE(first.waitFor({"down_process"}, id, kFrameTimeout)) << "no progress";
        first.close();
    }
    Page second;
    ASSERT_NO_FATAL_FAILURE(openPage(second, config));
    second.send(downCommand(command));
    server().control(object({{"throttleGet", 0}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(second, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["cmpCount"], 6);
    expectCopies(command, files);
    EXPECT_TRUE(second.collectFor({"down_complete", "down_error", "down_stoped"}, kSilence).empty());
    const std::uint64_t asked = bytesAsked(server().folderRequests());
    std::uint64_t total = 0;
    for (const ServedFile& f : files)
        total += f.size;
    EXPECT_EQ(asked, total) << "every byte of the folder is asked for once";
    EXPECT_EQ(occurrences(process().output(), "download " + id + " started"), 1u);
}

TEST_P(FolderDownloadTest, MissingFileIsReportedInTheSummary) {
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "IgoChildErr" : "stop at the first failure");
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(
            page, object({{"ThreadChild", 1}, {"IgoChildErr", ignore}, {"FilePart", Json::UInt64(kSmallBlock)}})));
        const std::vector<ServedFile> files = {{"big.bin", 300000}, {"gone.bin", 200000}, {"small.bin", 1000}};
        const Json::Value command = serveFolder(ignore ? "missing-go-on" : "missing-stop", files);
        std::filesystem::remove(std::filesystem::path(server().root().path()) / "gone.bin");
        Json::Value reply;
        ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
        ASSERT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 13);
        EXPECT_EQ(end["fileCount"], 3);
        EXPECT_EQ(end["errCount"], 1);
        EXPECT_EQ(end["netCount"], 1);
        EXPECT_EQ(end["fullCount"], 0);
        ASSERT_EQ(end["errFiles"].size(), 1u) << jsonText(end);
        const Json::Value& failed = end["errFiles"][0];
        EXPECT_EQ(failed["name"], "gone.bin");
        EXPECT_EQ(failed["errCode"], 13);
        EXPECT_TRUE(failed.isMember("errCodeNet"));
        EXPECT_EQ(failed["pathLoc"], localFile(command, "gone.bin"));
        // Largest first: big.bin completed before gone.bin failed; small.bin only goes on with
        // "IgoChildErr".
        EXPECT_EQ(end["cmpCount"], ignore ? 2 : 1);
        EXPECT_EQ(md5OfFile(localFile(command, "big.bin")), m_md5["big.bin"]);
        EXPECT_EQ(std::filesystem::exists(localFile(command, "small.bin")), ignore);
    }
}

TEST_P(FolderDownloadTest, AFileWhoseDigestDiffersFailsAloneAndComesAgainWhole) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"IgoChildErr", true}, {"FilePart", Json::UInt64(kSmallBlock)}})));
    const std::vector<ServedFile> files = {{"right.bin", 300000}, {"damaged.bin", 200000}, {"none.bin", 1000}};
    Json::Value command = serveFolder("digests", files);
    command["files"][0]["md5"] = m_md5["right.bin"];
    command["files"][1]["md5"] = m_md5["damaged.bin"];
    // The server's copy is damaged at first.
    const std::string served = server().root().writePattern("damaged.bin", 200000, 99);
    Json::Value reply;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 21);
    EXPECT_EQ(end["errCount"], 1);
    EXPECT_EQ(end["cmpCount"], 2);
    ASSERT_EQ(end["errFiles"].size(), 1u) << jsonText(end);
    EXPECT_EQ(end["errFiles"][0]["name"], "damaged.bin");
    EXPECT_EQ(end["errFiles"][0]["errCode"], 21);

    // Once the server's copy is repaired, the file is fetched again whole and completes.
    server().root().writePattern("damaged.bin", 200000, 2);
    ASSERT_EQ(md5OfFile(served), m_md5["damaged.bin"]);
    const std::size_t before = server().folderRequests().size();
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    ASSERT_NO_FATAL_FAILURE(expectCopies(command, files));
    const auto all = server().folderRequests();
    EXPECT_EQ(bytesAsked(std::vector<Json::Value>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end())), 200000u);
}

TEST_P(FolderDownloadTest, NamesFromThePageStayInsideTheFolder) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"IgoChildErr", true}})));
    const std::vector<ServedFile> files = {{"x.bin", 1000}};
    Json::Value command = serveFolder("../../hostile", files);
    command["id"] = "folder-hostile";
    command["files"].clear();
    struct Case {
        std::string pathRel;
        // Where the file lands below the folder; empty when it fails with 16.
        std::string lands;
    };
    const std::vector<Case> cases = {{"../../escape.bin", "escape.bin"},
                                     {"/abs/root.bin", "abs/root.bin"},
                                     {"sub/../../up.bin", "sub/up.bin"},
                                     {"..", ""},
                                     {"./../", ""},
                                     {std::string("nul\0.bin", 8), ""}};
    // Six files of the server that hold the same bytes: distinct ids, so none is a repeat.
    for (const Case& c : cases)
        command["files"].append(object({{"pathRel", c.pathRel},
                                        {"pathSvr", "x.bin"},
                                        {"nameLoc", "x.bin"},
                                        {"f_id", "f-" + std::to_string(command["files"].size())},
                                        {"lenSvr", 1000}}));
    command["folders"] = Json::Value(Json::arrayValue);
    command["folders"].append(object({{"pathRel", "../../outside-dir"}}));
    command["folders"].append(object({{"pathRel", std::string("a\0b", 3)}}));
    Json::Value reply;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    EXPECT_EQ(reply["pathLoc"], folder().file("hostile")) << "the folder's own name is confined too";

    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 16);
    EXPECT_EQ(end["errCount"], 3);
    EXPECT_EQ(end["cmpCount"], 3);
    for (const Json::Value& failed : end["errFiles"])
        EXPECT_EQ(failed["errCode"], 16) << jsonText(failed);
    const std::string root = folder().file("hostile");
    for (const Case& c : cases) {
        if (!c.lands.empty()) {
            EXPECT_EQ(md5OfFile(root + "/" + c.lands), m_md5["x.bin"]) << c.pathRel;
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(root + "/outside-dir"));

    // Nothing was written beside the download folder or at the file system's root.
    const std::filesystem::path parent = std::filesystem::path(folder().path()).parent_path();
    for (const char* outside : {"escape.bin", "up.bin", "outside-dir", "hostile"})
        EXPECT_FALSE(std::filesystem::exists(parent / outside)) << outside;
    EXPECT_FALSE(std::filesystem::exists("/abs"));
}

TEST_P(FolderDownloadTest, DistinctFilesWhoseNamesMeetAllArriveUnderNumberedNames) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 3}})));
    const std::vector<Listed> files = meetingNames();
    const Json::Value command = serveListed("meet", files, 1000);
    Json::Value reply, end;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["fileCount"], 13);
    EXPECT_EQ(end["cmpCount"], 13);
    EXPECT_EQ(end["repeatCount"], 1);
    EXPECT_EQ(end["renameCount"], kMeetingRenames);
    EXPECT_EQ(end["errCount"], 0);
    ASSERT_NO_FATAL_FAILURE(expectLanded(command, files));
    std::uint64_t distinct = 0;
    for (const Listed& f : files)
        if (!f.lands.empty())
            distinct += f.units * 1000;
    EXPECT_EQ(bytesAsked(server().folderRequests()), distinct) << "each file fetched once, the repeat not at all";
}

// A folder stopped while its files arrive, described again ("init_folder" on the database that
// exists) and resumed: every file keeps the name it had, those already on disk included.
TEST_P(FolderDownloadTest, NamesThatMetStayTheSameAcrossAStopAndANewDescription) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadChild", 2}, {"FilePart", Json::UInt64(kSmallBlock)}})));
    const std::vector<Listed> files = meetingNames();
    const Json::Value command = serveListed("meet-again", files, 8000);
    Json::Value reply;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    server().control(object({{"throttleGet", 200000}}));
    page.send(downCommand(command));
    for (;;) {
        const auto tick = page.waitFor({"down_process"}, command["id"].asString(), kDownloadTimeout);
        ASSERT_TRUE(tick) << "no progress";
        if ((*tick)["index"].asInt() >= 5)
            break;
    }
    page.send(object({{"name", "stop_file"}, {"id", command["id"]}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));
    ASSERT_EQ(end["name"], "down_stoped") << jsonText(end);
    ASSERT_TRUE(std::filesystem::exists(localFile(command, "ab(1).txt"))) << "the renamed file was begun";

    server().control(object({{"throttleGet", 0}}));
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(end["cmpCount"], end["fileCount"]);
    EXPECT_EQ(end["renameCount"], kMeetingRenames);
    ASSERT_NO_FATAL_FAILURE(expectLanded(command, files));
}

TEST_P(FolderDownloadTest, FileThatDoesNotFitOnTheDiskFailsWith15) {
    const std::string mountPoint = folder().file("tiny");
    std::filesystem::create_directories(mountPoint);
    testsupport::TinyFileSystem tiny(mountPoint);
    if (!tiny.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Folder", mountPoint}, {"IgoChildErr", true}})));
    const std::vector<ServedFile> files = {{"huge.bin", 4 * kRange}, {"fits.bin", 100000}};
    const Json::Value command = serveFolder("full", files);
    Json::Value reply;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 15);
    EXPECT_EQ(end["fullCount"], 1);
    EXPECT_EQ(end["cmpCount"], 1);
    ASSERT_EQ(end["errFiles"].size(), 1u);
    EXPECT_EQ(end["errFiles"][0]["name"], "huge.bin");
    EXPECT_EQ(md5OfFile(mountPoint + "/full/fits.bin"), m_md5["fits.bin"]);
    for (const Json::Value& request : server().folderRequests())
        EXPECT_NE(requestHeader(request, "pathSvr"), "huge.bin") << "nothing of the file that cannot fit is fetched";
}

// A disk that fills while a folder's file is being written (ext2 reserves nothing, so the
// writes themselves meet the full disk) fails that file with 15, and the folder ends with that
// failure, never as a stop: without "IgoChildErr" the folder stops there; with it the files
// after it are tried too and fail with 15 on the full disk, each one counted. The file that
// completed before stays byte for byte.
TEST_P(FolderDownloadTest, DiskFillingMidFolderFailsItsFileWith15) {
    struct Case {
        bool ignore;
        std::set<std::string> failed;
    };
    const Case cases[] = {{false, {"b.bin"}}, {true, {"b.bin", "c.bin", "d.bin"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignore ? "IgoChildErr" : "stop at the first failure");
        const std::string mountPoint = folder().file(c.ignore ? "ext2-go-on" : "ext2-stop");
        const testsupport::LoopFileSystem disk(mountPoint, 4 * kRange);
        if (!disk.mounted())
            GTEST_SKIP() << "no small ext2 disk here: " << disk.problem();
        server().control(object({{"throttleGet", 0}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Folder", mountPoint},
                                                       {"ThreadChild", 1},
                                                       {"ThreadBlock", 1},
                                                       {"IgoChildErr", c.ignore},
                                                       {"FilePart", Json::UInt64(kSmallBlock)}})));
        // Largest first, one at a time: a.bin completes, then the disk fills under b.bin.
        const std::vector<ServedFile> files = {{"a.bin", 8 * kSmallBlock + 1000},
                                               {"b.bin", 8 * kSmallBlock},
                                               {"c.bin", 4 * kSmallBlock},
                                               {"d.bin", 1000}};
        const Json::Value command = serveFolder(c.ignore ? "full-go-on" : "full-stop", files);
        Json::Value reply;
        ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
        server().control(object({{"throttleGet", 1000000}}));
        page.send(downCommand(command));
        const std::string root = mountPoint + "/" + command["nameLoc"].asString();
        ASSERT_TRUE(waitForBytesOnDisk(root + "/b.bin", kDownloadTimeout)) << "b.bin was never written";
        ASSERT_TRUE(disk.fill());
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));

        ASSERT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 15) << jsonText(end);
        EXPECT_EQ(end["fileCount"], 4);
        EXPECT_EQ(end["cmpCount"], 1);
        EXPECT_EQ(end["errCount"], static_cast<int>(c.failed.size()));
        EXPECT_EQ(end["fullCount"], static_cast<int>(c.failed.size()));
        std::set<std::string> failed;
        for (const Json::Value& file : end["errFiles"]) {
            EXPECT_EQ(file["errCode"], 15) << jsonText(file);
            failed.insert(file["name"].asString());
        }
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(md5OfFile(root + "/a.bin"), m_md5["a.bin"]);
    }
}

// The download folder itself may be a link the user made: a folder download goes through it,
// sub-folders and block databases included, and arrives whole where it leads.
TEST_P(FolderDownloadTest, DownloadFolderThatIsALinkIsUsed) {
    const std::string real = folder().file("real");
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, folder().file("link"));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Folder", folder().file("link")},
                                                   {"FilePart", Json::UInt64(kSmallBlock)}})));
    const std::vector<ServedFile> files = {{"a.bin", 3 * kSmallBlock + 5}, {"sub/deeper/b.bin", 2 * kSmallBlock}};
    const Json::Value command = serveFolder("through-a-link", files);
    Json::Value reply;
    ASSERT_NO_FATAL_FAILURE(initFolder(page, command, reply));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downFolder(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    for (const ServedFile& f : files)
        EXPECT_EQ(md5OfFile(real + "/through-a-link/" + f.pathRel), m_md5[f.pathRel]) << f.pathRel;
    EXPECT_TRUE(databasesBelow(real).empty());
}

// Links and folders of other users planted below the download folder, where the server folder
// "photos" goes. No link is followed and no folder of another user is used (the attack: another
// user's world-writable "photos" holding a link, named like a served file, to the user's own
// file): the folder ends with 2 for a link, 16 for another user's folder, and nothing outside the
// download folder, nor in the other user's folder, is written.
TEST_P(FolderDownloadTest, PlantedLinksAndOtherUsersFoldersAreNeverUsed) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"FilePart", Json::UInt64(kSmallBlock)}})));
    const std::vector<ServedFile> files = {{"a.bin", 3 * kSmallBlock}, {"sub/b.bin", kSmallBlock}};
    const ScratchDir outside;
    const std::string victim = outside.write("victim", "the user's own bytes");
    const auto linkTo = [](const std::string& target, const std::string& link) {
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::create_symlink(target, link);
    };
    struct Case {
        const char* name;
        const char* othersFolder;  // below the local folder, given to another user; null: none
        std::function<void(const std::string& local)> plant;
        int code;
    };
    const Case cases[] = {
        {"folder-is-a-link", nullptr, [&](const std::string& local) { linkTo(outside.path(), local); }, 2},
        {"sub-folder-is-a-link", nullptr, [&](const std::string& local) { linkTo(outside.path(), local + "/sub"); }, 2},
        {"file-is-a-link", nullptr, [&](const std::string& local) { linkTo(victim, local + "/sub/b.bin"); }, 2},
        {"folder-of-another-user", ".", [&](const std::string& local) { linkTo(victim, local + "/a.bin"); }, 16},
        {"sub-folder-of-another-user", "sub", [](const std::string&) {}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = folder().file(c.name);
        c.plant(local);
        if (c.othersFolder) {
            // Only root can give a folder to another user (brannix then runs as root too).
            if (::geteuid() != 0)
                continue;
            const std::string others = local + "/" + c.othersFolder;
            std::filesystem::create_directories(others);
            std::filesystem::permissions(others, std::filesystem::perms::all);
            ASSERT_EQ(::chown(others.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        const Json::Value command = serveFolder(c.name, files);
        page.send(command);
        auto end = page.waitFor({"init_file_cmp", "down_error"}, command["id"].asString(), kFrameTimeout);
        ASSERT_TRUE(end) << "no answer to init_folder";
        if ((*end)["name"] == "init_file_cmp") {
            page.send(downCommand(command));
            end = page.waitFor({"down_complete", "down_error", "down_stoped"}, command["id"].asString(),
                               kDownloadTimeout);
            ASSERT_TRUE(end) << "the folder download did not end";
        }
        EXPECT_EQ((*end)["name"], "down_error") << jsonText(*end);
        EXPECT_EQ((*end)["code"], c.code) << jsonText(*end);
        EXPECT_TRUE(testsupport::readFile(victim) == "the user's own bytes") << "the file outside was written";
        for (const auto& entry : std::filesystem::directory_iterator(outside.path()))
            EXPECT_EQ(entry.path(), victim) << "written outside the download folder";
        if (c.othersFolder) {
            for (const auto& entry : std::filesystem::directory_iterator(local + "/" + c.othersFolder))
                EXPECT_TRUE(entry.is_symlink()) << "written into another user's folder: " << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Brannix, FolderDownloadTest, ::testing::Values(brannix()), programName);

}  // namespace
}  // namespace integration
