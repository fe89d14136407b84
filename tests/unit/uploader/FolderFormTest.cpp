// A folder record restored from its scanned database and its full JSON form.

#include "uploader/database/FolderForm.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "core/io/File.h"
#include "engine/command/Refusal.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/uploader/SqlFile.h"
#include "uploader/BizErrorCode.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/channel/CommandReader.h"
#include "uploader/database/DbFolder.h"
#include "uploader/jobs/FolderSeler.h"
#include "uploader/records/FolderData.h"

namespace {

using quorel::AppConfig;
using quorel::CommandReader;
using quorel::DbFolder;
using quorel::FolderData;
using quorel::FolderForm;
using quorel::FolderFormFiles;
using quorel::FolderSeler;
using uploadertest::SqlFile;

// A 32-character root id used as the record's id, in the command, and as the expected parent id of
// every child form, so the rows the scan writes and the forms read back match on it.
const char* const kRootId = "0123456789abcdef0123456789abcdef";

// Each test scans a fresh scratch tree; scan() must run before complete(), which opens the
// database path that scan() records.
class FolderDataFull : public ::testing::Test {
protected:
    std::string root() const { return m_dir.file("photos"); }

    // Scans the folder into its database with a block size of 2 MiB.
    void scan()
    {
        std::filesystem::create_directories(root());
        auto fd = std::make_shared<FolderData>();
        fd->m_id = kRootId;
        fd->m_pathLoc = root();
        fd->m_blockSize = 2097152;
        // The walker gets a stop flag that is never set and a default configuration. m_pathCfg is
        // read only after sel returns, from the path the walk filled in on the record.
        FolderSeler(fd, std::make_shared<std::atomic_bool>(false), std::make_shared<AppConfig>()).sel(root());
        m_pathCfg = fd->m_pathCfg;
    }

    // The record as "post_folder" reads it, with the configuration `cfg`; the root's path is
    // given with a trailing "/". Null when the command is refused.
    std::shared_ptr<FolderData> load(const AppConfig& cfg = AppConfig()) const
    {
        Json::Value cmd;
        cmd["id"] = kRootId;
        // The trailing "/" makes the reader find the scanner's database from a differently written
        // path; CarriesTotalsIncompleteFilesAndEveryFolder expects pathLoc back without it.
        cmd["pathLoc"] = root() + "/";
        try {
            return CommandReader(cfg).postFolder(kRootId, cmd);
        } catch (const engine::command::Refusal& refusal) {
            // A refusal must name the root and carry errReadFiles; any other refusal fails here as
            // well as returning null, so tests can assert on the bare result.
            EXPECT_EQ(refusal.id(), kRootId);
            EXPECT_EQ(refusal.code(), quorel::errReadFiles);
            return nullptr;
        }
    }

    // Marks the rows of the given relative paths complete.
    void complete(const std::vector<std::string>& rels)
    {
        SqlFile db(m_pathCfg);
        std::vector<int> ids;
        // Each relative path is turned into its row id first, so one save call marks every listed
        // row at once.
        for (const std::string& rel : rels) ids.push_back(std::stoi(db.value("select id from files where pathRel='" + rel + "'")));
        DbFolder(&db.con()).save(ids, {});
    }

    static std::set<std::string> relPaths(const Json::Value& items)
    {
        std::set<std::string> out;
        // A set, because the order of files and folders in the form follows the file system's
        // listing.
        for (const Json::Value& item : items) out.insert(item["pathRel"].asString());
        return out;
    }

    testsupport::ScratchDir m_dir;
    std::string m_pathCfg;
};

TEST_F(FolderDataFull, CarriesTotalsIncompleteFilesAndEveryFolder)
{
    // Three files of 10, 20 and 2000 bytes, one of them in a sub-folder, plus an empty folder:
    // lenLoc is 2030 and there are two folders.
    m_dir.write("photos/x.bin", std::string(10, 'x'));
    m_dir.write("photos/y.bin", std::string(20, 'y'));
    m_dir.write("photos/sub/z.bin", std::string(2000, 'z'));
    std::filesystem::create_directories(root() + "/empty");
    scan();
    // Only x.bin is completed before loading, so the record counts one complete file and 10 bytes
    // on the server.
    complete({"x.bin"});

    AppConfig cfg;
    // With a token wanted and a key set, each child form must carry a non-empty token (checked
    // below).
    cfg.security.token = true;
    cfg.m_key = "connection-key";
    const std::shared_ptr<FolderData> loaded = load(cfg);
    ASSERT_TRUE(loaded);
    const FolderData& fd = *loaded;
    EXPECT_EQ(fd.m_cmpCount, 1);
    EXPECT_EQ(fd.getLenSvr(), 10);
    Json::Value out;
    FolderForm(fd).toJson(out);
    EXPECT_EQ(out["id"], kRootId);
    EXPECT_EQ(out["nameLoc"], "photos");
    EXPECT_EQ(out["pathLoc"], root());
    // The counts cover every file and folder, complete or not, while the "files" list below covers
    // only incomplete ones.
    EXPECT_EQ(out["filesCount"].asInt(), 3);
    EXPECT_EQ(out["foldersCount"].asInt(), 2);
    EXPECT_TRUE(out["lenLoc"].isIntegral());
    EXPECT_EQ(out["lenLoc"].asInt64(), 2030);
    // 2030 bytes / 1024 is about 1.98, hence "1.98KB"; 10 of 2030 bytes is under 1%, shown as
    // "0%".
    EXPECT_EQ(out["sizeLoc"], "1.98KB");
    EXPECT_EQ(out["perSvr"], "0%");

    // x.bin is complete, so only the two incomplete files are listed.
    EXPECT_EQ(relPaths(out["files"]), (std::set<std::string>{"y.bin", "sub/z.bin"}));
    for (const Json::Value& file : out["files"]) {
        EXPECT_EQ(file["pidRoot"], kRootId);
        EXPECT_EQ(file["blockSize"].asInt(), 2097152) << "a child takes the folder's stored block size";
        EXPECT_NE(file["token"], "") << "a child takes the folder's configuration";
    }

    ASSERT_EQ(relPaths(out["folders"]), (std::set<std::string>{"sub", "empty"}));
    for (const Json::Value& folder : out["folders"]) {
        // jsoncpp keeps object members sorted by name, so this compares the exact six keys of a
        // folder entry.
        EXPECT_EQ(folder.getMemberNames(),
                  (std::vector<std::string>{"id", "nameLoc", "pathLoc", "pathRel", "pid", "pidRoot"}));
        EXPECT_EQ(folder["pid"], kRootId);
        EXPECT_EQ(folder["pathLoc"], root() + "/" + folder["pathRel"].asString());
    }

    // fd was loaded before these rows were completed, yet the next form drops "files": each toJson
    // call reads the rows from the database, not from the loaded record.
    complete({"y.bin", "sub/z.bin"});
    Json::Value done;
    FolderForm(fd).toJson(done);
    EXPECT_FALSE(done.isMember("files"));
    EXPECT_EQ(done["folders"].size(), 2u);
}

TEST_F(FolderDataFull, EmptyFolderStillListsFolders)
{
    // The tree has no files and no sub-folders, so the root row carries zero totals.
    scan();
    const std::shared_ptr<FolderData> loaded = load();
    ASSERT_TRUE(loaded);
    const FolderData& fd = *loaded;
    Json::Value out;
    FolderForm(fd).toJson(out);
    EXPECT_EQ(out["filesCount"].asInt(), 0);
    EXPECT_EQ(out["foldersCount"].asInt(), 0);
    // A zero total prints as "0byte".
    EXPECT_EQ(out["sizeLoc"], "0byte");
    // With nothing to upload, "files" is left out, but "folders" is still present as an empty
    // array.
    EXPECT_FALSE(out.isMember("files"));
    ASSERT_TRUE(out["folders"].isArray());
    EXPECT_TRUE(out["folders"].empty());
}

TEST_F(FolderDataFull, TextIsTheCompactFormWithTheExtraMembers)
{
    // Names the writer escapes or reads as UTF-8 (valid or not), and names whose extension is
    // easy to get wrong.
    const std::vector<std::string> names = {
        "x.bin", "sub/\"q\".bin", "back\\slash", "tab\there", "del\x7f", "caf\xc3\xa9.txt",
        "latin1-\xe9t\xe9.txt", "cut-\xe2\x82", "lone-\x80\xbf", "four-\xf0\x9f\x98\x80.png",
        "surrogate-\xed\xa0\x80", "over-\xc0\xaf", ".hidden", "..twodots", "x.", "a.b.c", "sub/.z",
    };
    for (const std::string& name : names) m_dir.write("photos/" + name, name);
    scan();
    // Only the first row carries fields: no other file's form may show them.
    SqlFile(m_pathCfg).exec("update files set fields='{\"k\":\"v\"}' where id=(select min(id) from files)");
    AppConfig cfg;
    cfg.security.token = true;
    cfg.m_key = "connection-key";
    const std::shared_ptr<FolderData> fd = load(cfg);
    ASSERT_TRUE(fd);
    Json::Value extra;
    extra["name"] = "scan_complete";
    extra["id"] = "replaced";
    // "code" sorts before "files", so the extra members must be merged in sorted order, not
    // appended.
    extra["code"] = 3;  // sorts before "files"

    // Round 0 has every file incomplete; complete(names) at its end makes round 1 the form without
    // "files".
    for (int round = 0; round < 2; ++round) {
        Json::Value expected;
        FolderForm(*fd).toJson(expected);
        ASSERT_EQ(expected.isMember("files"), round == 0);
        int withFields = 0;
        // get() with an empty-array default lets round 1, where "files" is absent, count zero.
        for (const Json::Value& file : expected.get("files", Json::arrayValue)) withFields += file["fields"].isNull() ? 0 : 1;
        EXPECT_EQ(withFields, round == 0 ? 1 : 0);
        // Extra members overwrite the form's own, so "id" becomes "replaced" in the expected text.
        for (const std::string& name : extra.getMemberNames()) expected[name] = extra[name];
        // The text must match FastWriter byte for byte, including how quotes, backslashes, control
        // bytes and invalid UTF-8 in the names are escaped.
        EXPECT_EQ(FolderForm(*fd).toJsonText(extra), Json::FastWriter().write(expected));
        complete(names);
    }
}

// The scan writes the files' forms as it writes their rows; the form it sends must be the one
// read back from the database.
TEST_F(FolderDataFull, FormsWrittenWhileScanningAreTheFormsOfTheStoredRows)
{
    // A tree with odd names and nested folders, then an empty tree, which must give a form with no
    // "files".
    std::vector<std::string> trees[] = {
        {"x.bin", "sub/\"q\".bin", "sub/deeper/tab\there", "latin1-\xe9t\xe9.txt", "lone-\x80\xbf", "caf\xc3\xa9.txt", ".hidden"},
        {},
    };
    // Enough files for the rows to be written many at a time.
    for (int i = 0; i < 100; ++i) trees[0].push_back("many/f" + std::to_string(i));
    for (const std::vector<std::string>& names : trees) {
        // Each tree starts from an empty root, keeping only the "empty" sub-folder made next.
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root() + "/empty");
        for (const std::string& name : names) m_dir.write("photos/" + name, name);
        if (!names.empty()) {
            // Links to a file and to a folder inside the tree must give the same rows in both
            // forms.
            std::filesystem::create_symlink(root() + "/x.bin", root() + "/link-to-x");
            std::filesystem::create_directory_symlink(root() + "/sub", root() + "/link-to-sub");
        }
        auto cfg = std::make_shared<AppConfig>();
        cfg->security.token = true;
        cfg->m_key = "connection-key";
        auto fd = std::make_shared<FolderData>();
        fd->m_id = kRootId;
        fd->m_pathLoc = root();
        fd->m_blockSize = 2097152;
        fd->m_cfg = cfg;
        // The walker fills `files` with the forms it builds while writing rows; sel below is
        // handed it.
        FolderFormFiles files(*fd);
        FolderSeler(fd, std::make_shared<std::atomic_bool>(false), cfg).sel(root(), &files);
        Json::Value extra;
        extra["name"] = "scan_complete";
        const std::string stored = FolderForm(*fd).toJsonText(extra);
        // Passing the collected forms must give the same text as reading them back from the
        // database.
        EXPECT_EQ(FolderForm(*fd).toJsonText(extra, std::move(files)), stored);
        // Position 1 is just after the opening brace: "files" sorts before every other member, so
        // when present it comes first.
        EXPECT_EQ(stored.find("\"files\""), names.empty() ? std::string::npos : 1u);
        // The next tree is scanned under the same id and path, so this database is removed to keep
        // it from being met again.
        std::filesystem::remove(fd->m_pathCfg);
    }
}

TEST_F(FolderDataFull, LoadFailsWithoutAReadableDatabase)
{
    std::filesystem::create_directories(root());
    FolderData missing;
    missing.m_id = kRootId;
    missing.m_pathLoc = root();
    // genCfgPath gives the database path that a scan would use, though no scan has run.
    missing.m_pathCfg = missing.genCfgPath();
    EXPECT_FALSE(load());
    // A failed load must not leave a database behind.
    EXPECT_FALSE(std::filesystem::exists(missing.m_pathCfg));
    Json::Value out;
    // A record without a database still gives an empty "folders" array and no "files".
    FolderForm(missing).toJson(out);
    EXPECT_FALSE(out.isMember("files"));
    EXPECT_TRUE(out["folders"].isArray());

    // 4096 bytes that are no database sit at the path: loading is refused and logs "not read".
    Vantor::IO::File::WriteAll(missing.m_pathCfg.c_str(), std::string(4096, 'x'));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not read"), std::string::npos);
}

}  // namespace
