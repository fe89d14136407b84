// The folder walk into a real folder database on a real tree: parents and paths, the filter,
// the limits, links, odd entries and stops.

#include "uploader/jobs/FolderSeler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/DbError.h"
#include "core/encoding/Encoder.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TinyFileSystem.h"
#include "tests/unit/uploader/SqlFile.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/database/FdDir.h"
#include "uploader/database/FdFileReader.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace {

namespace fs = std::filesystem;

using quorel::AppConfig;
using quorel::FdDir;
using quorel::FdFileReader;
using quorel::FileData;
using quorel::FolderData;
using quorel::FolderSeler;
using uploadertest::SqlFile;
using Items = std::map<std::string, std::shared_ptr<FileData>>;

// A 32-character root id; rows are expected to name it as parent and root.
const char* const kRootId = "0123456789abcdef0123456789abcdef";

// What one walk reported and wrote.
struct Scan {
    std::shared_ptr<FolderData> fd;
    // One (count, length) pair per progress event, in the order sent.
    std::vector<std::pair<int, std::int64_t>> process;
    std::vector<unsigned short> errors;
    Items files;                  // by relative path
    Items folders;                // by relative path
    // Counted apart from `files`, whose map keeps one row per path, so a path written twice shows
    // up as more rows than keys.
    std::size_t fileRows = 0;     // all file rows, repeats included
    // The single root row's columns, as text, in the order of the select below.
    std::vector<std::string> root;  // f_id, lenLoc, fileCount, folderCount, blockSize
};

// The configuration and stop flag are shared with the walker: tests set limits before scanning and
// read the flag afterwards to see whether the walk set it.
class FolderSelerTest : public ::testing::Test {
protected:
    std::string root() const { return m_dir.file("photos"); }
    // Writes a file of `size` bytes below the root.
    std::string put(const std::string& rel, std::size_t size) const
    {
        return m_dir.write("photos/" + rel, std::string(size, 'x'));
    }

    // Walks `path` (the root unless given); `prepare` may connect to the walker first.
    Scan scan(const std::string& path = std::string(), const std::function<void(FolderSeler&)>& prepare = {})
    {
        fs::create_directories(root());
        Scan s;
        s.fd = std::make_shared<FolderData>();
        s.fd->m_id = kRootId;
        s.fd->m_pathLoc = root();
        // Recorders are connected before `prepare`, so a test can add its own handlers on top of
        // them.
        FolderSeler seler(s.fd, m_stop, m_cfg);
        seler.entProcess.connect([&s](int count, std::int64_t len) { s.process.emplace_back(count, len); });
        seler.entError.connect([&s](unsigned short code) { s.errors.push_back(code); });
        if (prepare) prepare(seler);
        // An empty path means the root, given without a trailing slash.
        seler.sel(path.empty() ? root() : path);

        // The walk sets m_pathCfg on the record; if no database is there the test fails and
        // returns the result with empty tables.
        SqlFile db(s.fd->m_pathCfg);
        if (!db.isOpen()) {
            ADD_FAILURE() << "no database at " << s.fd->m_pathCfg;
            return s;
        }
        // All rows, complete or not, so every row the walk wrote is counted.
        FdFileReader reader(&db.con(), FdFileReader::Rows::All);
        while (std::shared_ptr<FileData> f = reader.next()) {
            ++s.fileRows;
            s.files[f->m_pathRel] = f;
        }
        std::list<std::shared_ptr<FileData>> folders;
        FdDir(&db.con()).read(folders);
        for (const auto& f : folders) s.folders[f->m_pathRel] = f;
        const auto roots = db.rows("select f_id,lenLoc,fileCount,folderCount,blockSize from root");
        // Exactly one root row is expected whatever the walk found.
        EXPECT_EQ(roots.size(), 1u) << "root rows";
        if (!roots.empty()) s.root = roots.front();
        return s;
    }

    static std::set<std::string> keys(const Items& items)
    {
        std::set<std::string> out;
        for (const auto& [key, item] : items) out.insert(key);
        return out;
    }

    // The root row for `files` files of `len` bytes in `folders` sub-folders.
    static std::vector<std::string> rootRow(int files, std::int64_t len, int folders)
    {
        // The block size column is expected at 1048576 because these tests never set m_blockSize
        // on the record.
        return {kRootId, std::to_string(len), std::to_string(files), std::to_string(folders), "1048576"};
    }

    testsupport::ScratchDir m_dir;
    std::shared_ptr<AppConfig> m_cfg = std::make_shared<AppConfig>();
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};

TEST_F(FolderSelerTest, RowsCarryTheirParentsAndRelativePaths)
{
    const std::string deep = put("a/b/c.txt", 5);
    put("top.bin", 3);
    const Scan s = scan();
    ASSERT_EQ(keys(s.folders), (std::set<std::string>{"a", "a/b"}));
    ASSERT_EQ(keys(s.files), (std::set<std::string>{"a/b/c.txt", "top.bin"}));
    const FileData& a = *s.folders.at("a");
    const FileData& b = *s.folders.at("a/b");
    const FileData& c = *s.files.at("a/b/c.txt");
    const FileData& top = *s.files.at("top.bin");

    // Each row's parent is the folder holding it; the root's children name kRootId.
    EXPECT_EQ(a.m_pid, kRootId);
    EXPECT_EQ(b.m_pid, a.m_id);
    EXPECT_EQ(c.m_pid, b.m_id);
    EXPECT_EQ(top.m_pid, kRootId);
    for (const FileData* item : {&a, &b, &c, &top}) {
        EXPECT_EQ(item->m_pidRoot, kRootId) << item->m_pathRel;
        EXPECT_EQ(item->m_id.size(), 32u) << item->m_pathRel;
    }
    // Five distinct values: no generated id repeats another or the root's.
    EXPECT_EQ((std::set<std::string>{kRootId, a.m_id, b.m_id, c.m_id, top.m_id}).size(), 5u) << "ids repeat";
    EXPECT_EQ(b.m_nameLoc, "b");
    EXPECT_EQ(b.m_pathLoc, root() + "/a/b");
    EXPECT_EQ(c.m_nameLoc, "c.txt");
    EXPECT_EQ(c.m_pathLoc, deep);
    EXPECT_EQ(c.m_pathSvr, "a/b/c.txt");
    EXPECT_EQ(c.m_lenLoc, 5);

    // Two files of 5 and 3 bytes give 8; the folders "a" and "a/b" give 2.
    EXPECT_EQ(s.root, rootRow(2, 8, 2));
    EXPECT_EQ(s.fd->m_fileCount, 2);
    EXPECT_EQ(s.fd->m_folderCount, 2);
    EXPECT_EQ(s.fd->m_lenLoc, 8);
    // One progress event per accepted file, the last one carrying the totals (2, 8).
    ASSERT_EQ(s.process.size(), 2u);
    EXPECT_EQ(s.process.back(), (std::pair<int, std::int64_t>(2, 8)));
    EXPECT_TRUE(s.errors.empty());
}

TEST_F(FolderSelerTest, TrailingSlashNamesTheSameDatabaseBesideTheFolder)
{
    put("x.txt", 1);
    // The database sits beside the folder, named after the folder and the first six characters of
    // the CRC of the root id.
    const std::string expected = m_dir.file("photos." + Encoder().crc(kRootId).substr(0, 6) + ".db");
    for (const std::string& path : {root(), root() + "/"}) {
        const Scan s = scan(path);
        EXPECT_EQ(s.fd->m_pathLoc, root()) << path;
        EXPECT_EQ(s.fd->m_pathCfg, expected) << path;
        EXPECT_EQ(keys(s.files), (std::set<std::string>{"x.txt"})) << path;
        // Removed so the pass with the slash starts without a database.
        fs::remove(expected);
    }
}

TEST_F(FolderSelerTest, EmptyFolderGivesOnlyTheRootRow)
{
    const Scan s = scan();
    EXPECT_EQ(s.fileRows, 0u);
    EXPECT_TRUE(s.folders.empty());
    EXPECT_EQ(s.root, rootRow(0, 0, 0));
    // No file was accepted, so no progress event was sent.
    EXPECT_TRUE(s.process.empty());
    EXPECT_TRUE(s.errors.empty());
}

TEST_F(FolderSelerTest, FilterTakesExtensionsInAnyCaseAndSkipsTheRestUncounted)
{
    // Extensions are matched case-insensitively, so a.JPG is accepted; b.txt is neither written
    // nor counted.
    m_cfg->setFilter("jpg,png");
    put("a.JPG", 3);
    put("b.txt", 4);
    put("sub/c.png", 5);
    const Scan s = scan();
    EXPECT_EQ(keys(s.files), (std::set<std::string>{"a.JPG", "sub/c.png"}));
    // Two files of 3 and 5 bytes give 8; the one folder, "sub", is counted.
    EXPECT_EQ(s.root, rootRow(2, 8, 1));
    ASSERT_FALSE(s.process.empty());
    EXPECT_EQ(s.process.back(), (std::pair<int, std::int64_t>(2, 8)));
}

struct LimitCase {
    const char* name;
    std::function<void(AppConfig&)> configure;
    std::vector<std::pair<std::string, std::size_t>> files;  // in the order they are made
    // Grow every file to 101 bytes once the first is accepted, so that the next one visited is
    // over the size limit as well as over the count (the listing order is the file system's).
    bool growAfterFirst;
    // Expected file rows, the last one being the file over the limit.
    std::size_t rows;
    // The only error code expected.
    unsigned short code;
    // Expected progress events; the file over the limit sends none.
    std::size_t processEvents;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderSelerLimits : public FolderSelerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FolderSelerLimits, TheFileOverTheLimitIsWrittenThenTheWalkStops)
{
    const LimitCase& c = GetParam();
    c.configure(*m_cfg);
    std::vector<std::string> paths;
    for (const auto& [name, size] : c.files) paths.push_back(put(name, size));
    // The handler resizes only when the count reaches 1, so the first file is accepted at 1 byte
    // and every later file is 101 bytes.
    const Scan s = scan(std::string(), [&](FolderSeler& seler) {
        if (!c.growAfterFirst) return;
        seler.entProcess.connect([paths](int count, std::int64_t) {
            if (count == 1)
                for (const std::string& p : paths) fs::resize_file(p, 101);
        });
    });
    EXPECT_EQ(s.errors, (std::vector<unsigned short>{c.code}));
    // Reaching a limit sets the shared stop flag as well as reporting the error.
    EXPECT_TRUE(m_stop->load());
    EXPECT_EQ(s.fileRows, c.rows);
    EXPECT_EQ(s.process.size(), c.processEvents);
    std::int64_t len = 0;
    for (const auto& [rel, f] : s.files) len += f->m_lenLoc;
    // The root row counts the written rows, the over-limit one included, and no folders.
    EXPECT_EQ(s.root, rootRow(static_cast<int>(c.rows), len, 0));
    if (c.growAfterFirst) {
        // The 1-byte file accepted before growing plus the one 101-byte file written before the
        // walk stopped.
        EXPECT_EQ(len, 1 + 101);
    }
}

// FileSize: the first file already exceeds 100 bytes, so one row, code 9 and no progress.
// FileCount: three .bin files are accepted and the fourth is written as the 4th row with code 10.
// Both: the second file is over both limits and code 9 wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderSelerLimits,
    ::testing::Values(
        LimitCase{"FileSize", [](AppConfig& cfg) { cfg.setSizeLmtCustom(100); },
                  {{"a.bin", 101}, {"b.bin", 101}, {"c.bin", 101}, {"d.bin", 101}}, false, 1, 9, 0},
        // Rejected files sit between accepted ones in either listing order.
        LimitCase{"FileCount",
                  [](AppConfig& cfg) {
                      // With the filter on, the skipped .txt files do not count toward the limit
                      // of three.
                      cfg.m_childCount = 3;
                      cfg.setFilter("bin");
                  },
                  {{"b1.bin", 1}, {"t1.txt", 1}, {"t2.txt", 1}, {"b2.bin", 1}, {"b3.bin", 1}, {"b4.bin", 1},
                   {"t3.txt", 1}, {"t4.txt", 1}, {"b5.bin", 1}, {"b6.bin", 1}},
                  false, 4, 10, 3},
        LimitCase{"BothOnOneFileReportsTheSize",
                  [](AppConfig& cfg) {
                      cfg.m_childCount = 1;
                      cfg.setSizeLmtCustom(100);
                  },
                  {{"p.bin", 1}, {"q.bin", 1}}, true, 2, 9, 1}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(FolderSelerTest, LinksAreFollowedButALinkBackIntoTheTreeIsNotWalkedAgain)
{
    // 1, 2 and 3 bytes under the root, a sub-folder, and outside the tree: 6 bytes in all.
    put("a/f.txt", 1);
    put("g.txt", 2);
    m_dir.write("outside/x.txt", "xyz");
    // Relative "up" and absolute "abs" both lead back to the root and must not be walked again;
    // "ext" leads outside and is walked.
    fs::create_directory_symlink("..", root() + "/a/up");
    fs::create_directory_symlink(root(), root() + "/a/abs");
    fs::create_directory_symlink(m_dir.file("outside"), root() + "/ext");
    const Scan s = scan();
    EXPECT_EQ(keys(s.files), (std::set<std::string>{"a/f.txt", "g.txt", "ext/x.txt"}));
    // Three rows for three paths: no file is reached twice through a link.
    EXPECT_EQ(s.fileRows, 3u);
    EXPECT_EQ(keys(s.folders), (std::set<std::string>{"a", "ext"}));
    EXPECT_EQ(s.root, rootRow(3, 6, 2));
}

TEST_F(FolderSelerTest, DanglingLinksAndPipesAreSkipped)
{
    put("ok.txt", 2);
    // Links to nothing and a named pipe give no row and no count.
    fs::create_symlink(m_dir.file("nowhere"), root() + "/dangling");
    fs::create_directory_symlink(m_dir.file("nowhere-dir"), root() + "/dangling-dir");
    ASSERT_EQ(mkfifo((root() + "/pipe").c_str(), 0600), 0);
    const Scan s = scan();
    EXPECT_EQ(keys(s.files), (std::set<std::string>{"ok.txt"}));
    EXPECT_TRUE(s.folders.empty());
    EXPECT_EQ(s.root, rootRow(1, 2, 0));
}

struct StopCase {
    const char* name;
    bool beforeWalk;
    std::size_t rows;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderSelerStop : public FolderSelerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FolderSelerStop, RowsSoFarAndTheRootRowAreWritten)
{
    const StopCase& c = GetParam();
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d/e.bin", "f/g.bin"}) put(name, 4);
    *m_stop = c.beforeWalk;
    const Scan s = scan(std::string(), [this](FolderSeler& seler) {
        seler.entProcess.connect([this](int, std::int64_t) { *m_stop = true; });
    });
    EXPECT_EQ(s.fileRows, c.rows);
    EXPECT_EQ(s.process.size(), c.rows);
    EXPECT_TRUE(s.errors.empty());
    // Whether "d" or "f" was entered before stopping depends on listing order, so the folder count
    // is taken from the record.
    EXPECT_EQ(s.root, rootRow(static_cast<int>(c.rows), 4 * static_cast<std::int64_t>(c.rows),
                              s.fd->m_folderCount));
    EXPECT_LE(s.folders.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderSelerStop,
                         ::testing::Values(StopCase{"BeforeTheWalk", true, 0}, StopCase{"AfterTheFirstFile", false, 1}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(FolderSelerTest, ADatabaseThatCannotGrowFailsTheWalk)
{
    // The database lies beside the folder, on a file system of 1 MiB: rows written while the
    // walk goes on fill it long before the last file.
    testsupport::TinyFileSystem tiny(m_dir.file("tiny"));
    if (!tiny.mounted()) GTEST_SKIP() << "mounting is not allowed here";
    const std::string folder = m_dir.file("tiny/photos");
    fs::create_directories(folder);
    const std::string longName(180, 'n');
    // 12000 empty files with 180-byte names: their rows, not their contents, fill the space.
    for (int i = 0; i < 12000; ++i) std::ofstream(folder + "/" + longName + std::to_string(i));
    auto fd = std::make_shared<FolderData>();
    fd->m_id = kRootId;
    fd->m_pathLoc = folder;
    FolderSeler seler(fd, m_stop, m_cfg);
    int reported = 0;
    seler.entProcess.connect([&reported](int, std::int64_t) { ++reported; });
    // The write failure comes out of sel as a DbError rather than being reported through entError.
    EXPECT_THROW(seler.sel(folder), Vantor::Db::DbError);
    // Progress was reported before the failure, so rows were written as the walk went on.
    EXPECT_GT(reported, 0);
}

TEST_F(FolderSelerTest, UnreadableFolderIsSkippedWithALogLine)
{
    // The root user could read the locked folder, so the test would not hold.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    put("ok.txt", 1);
    put("locked/in.txt", 2);
    put("after/x.txt", 3);
    const std::string locked = root() + "/locked";
    // Mode 0 makes the folder unreadable.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Restores the mode when the test ends, even after a failed assertion, so the scratch folder
    // can be removed.
    struct Unlock {
        std::string path;
        ~Unlock() { chmod(path.c_str(), 0755); }
    } unlock{locked};

    ::testing::internal::CaptureStderr();
    const Scan s = scan();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(keys(s.files), (std::set<std::string>{"ok.txt", "after/x.txt"}));
    // No row and no count for a folder whose files cannot be read: the page would see it empty.
    EXPECT_EQ(keys(s.folders), (std::set<std::string>{"after"}));
    EXPECT_EQ(s.fd->m_folderCount, 1);
    EXPECT_NE(log.find("scan skips"), std::string::npos) << log;
    EXPECT_NE(log.find("locked"), std::string::npos) << log;
    EXPECT_TRUE(s.errors.empty());
}

}  // namespace
