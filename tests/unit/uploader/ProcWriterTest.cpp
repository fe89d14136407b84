// The folder upload's progress save on a real folder database, at most once a period.

#include "uploader/jobs/proc_writer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/DbCon.h"
#include "core/io/File.h"
#include "engine/PeriodicSave.h"
#include "uploader/records/FileData.h"
#include "uploader/database/FdFileReader.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/uploader/SqlFile.h"

namespace {

namespace fs = std::filesystem;

using engine::PeriodicSave;
using quorel::FdFileReader;
using quorel::FileData;
using quorel::FileLedger;
using quorel::proc_writer;
using quorel::RowProgress;
using uploadertest::SqlFile;
using Rows = std::vector<std::vector<std::string>>;

// A folder database of four files (100 to 400 bytes), all of them handed out by the worker's
// ledger that a saver writes.
class ProcWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            SqlFile db(m_path, SqlFile::Mode::Create);
            // Rows are made in a block that closes the file before m_con opens it; ids run 1 to 4.
            db.exec("insert into files(lenLoc) values(100),(200),(300),(400)");
        }
        ASSERT_TRUE(m_con.open(m_path));
        m_reader = FdFileReader(&m_con, FdFileReader::Rows::Incomplete);
        m_files = std::make_unique<FileLedger>(m_reader, [](const std::shared_ptr<FileData>& f) { return f->m_sqlID; }, 4, 0);
        // All four rows are checked out, so complete() and progress() below act on rows the ledger
        // has handed out.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(m_files->checkOut());
    }

    // The rows completed and not yet saved.
    std::vector<int> completed()
    {
        std::vector<int> ids;
        // The ledger's snapshot lists rows completed but not yet saved; a successful save empties
        // it.
        for (const std::shared_ptr<FileData>& f : m_files->snapshot().completed) ids.push_back(f->m_sqlID);
        return ids;
    }

    // (complete, lenSvr, fields) of every row.
    Rows progress() { return SqlFile(m_path).rows("select complete,lenSvr,fields from files order by id"); }

    testsupport::ScratchDir m_dir;
    const std::string m_path = m_dir.file("photos.abcdef.db");
    std::mutex m_mt;
    Vantor::Db::DbCon m_con;
    FdFileReader m_reader;
    std::unique_ptr<FileLedger> m_files;
};

TEST_F(ProcWriterTest, FirstSaveAtOnceThenNotWithinThePeriod)
{
    proc_writer pw(m_path, m_mt, *m_files);
    // Period of 60 s: the first tick saves, the next one within the period does not.
    PeriodicSave saves(std::chrono::seconds(60), [&pw] { return pw.save_folder(); });
    m_files->complete(1);
    m_files->progress(3, RowProgress{30, R"({"k":"v"})"});
    saves.tick();
    // Row 1 is saved complete with lenSvr equal to its 100-byte lenLoc; row 3 keeps 30 bytes and
    // its fields.
    EXPECT_EQ(progress(), (Rows{{"1", "100", "<null>"}, {"0", "0", "<null>"}, {"0", "30", R"({"k":"v"})"},
                                {"0", "0", "<null>"}}));
    EXPECT_TRUE(completed().empty());

    m_files->complete(2);
    m_files->progress(3, RowProgress{60, "{}"});
    m_files->progress(4, RowProgress{40, "{}"});
    saves.tick();
    // The second tick falls within the period, so row 2's completion and the new progress are not
    // yet written.
    EXPECT_EQ(progress()[1], (std::vector<std::string>{"0", "0", "<null>"}));
    EXPECT_EQ(progress()[2], (std::vector<std::string>{"0", "30", R"({"k":"v"})"}));

    // saveNow writes at once, whatever the period, giving row 3 its latest progress of 60.
    ASSERT_TRUE(saves.saveNow());
    EXPECT_EQ(progress(), (Rows{{"1", "100", "<null>"}, {"1", "200", "<null>"}, {"0", "60", "{}"}, {"0", "40", "{}"}}));
    EXPECT_TRUE(completed().empty());
}

struct Breakage {
    const char* name;
    // Makes the database unusable; the second function repairs it.
    std::function<std::function<void()>(const std::string& path)> breakIt;
};

void PrintTo(const Breakage& b, std::ostream* os)
{
    *os << b.name;
}

class ProcWriterFailure : public ProcWriterTest, public ::testing::WithParamInterface<Breakage> {};

TEST_P(ProcWriterFailure, KeepsTheCompletedIdsForTheNextSave)
{
    proc_writer pw(m_path, m_mt, *m_files);
    // A zero period makes every tick try to save.
    PeriodicSave saves(std::chrono::seconds(0), [&pw] { return pw.save_folder(); });
    m_files->complete(1);
    m_files->complete(2);
    m_files->progress(3, RowProgress{30, "{}"});
    const std::function<void()> repair = GetParam().breakIt(m_path);

    EXPECT_FALSE(saves.saveNow());
    // A failed save keeps the completed ids for the next attempt.
    EXPECT_EQ(completed(), (std::vector<int>{1, 2}));
    saves.tick();
    EXPECT_EQ(completed(), (std::vector<int>{1, 2}));

    repair();
    // No row changed, even when only the progress update was refused: a save writes all of its
    // rows or none.
    EXPECT_EQ(progress(), (Rows{{"0", "0", "<null>"}, {"0", "0", "<null>"}, {"0", "0", "<null>"}, {"0", "0", "<null>"}}))
        << "a failed save wrote a part";
    m_files->complete(4);
    saves.tick();
    // Rows 1, 2 and 4 are complete with lenSvr equal to lenLoc; row 3 keeps its 30 bytes.
    EXPECT_EQ(progress(), (Rows{{"1", "100", "<null>"}, {"1", "200", "<null>"}, {"0", "30", "{}"}, {"1", "400", "<null>"}}));
    EXPECT_TRUE(completed().empty());
}

// Moves the database away; the saver must not create a new one in its place.
std::function<void()> deleted(const std::string& path)
{
    // Renamed aside, so repair can check that the saver did not create a database at the path.
    fs::rename(path, path + ".away");
    return [path] {
        EXPECT_FALSE(fs::exists(path)) << "the saver created a database";
        fs::rename(path + ".away", path);
    };
}

// Puts bytes that are no database in its place.
std::function<void()> overwritten(const std::string& path)
{
    fs::rename(path, path + ".away");
    // 4096 bytes that are no database, in the database's place.
    Vantor::IO::File::WriteAll(path.c_str(), std::string(4096, 'x'));
    return [path] { fs::rename(path + ".away", path); };
}

// The completed rows update, the file in flight is refused (its update sets fields).
std::function<void()> refusesProgress(const std::string& path)
{
    // The trigger aborts any update that sets fields, so only the progress update fails.
    SqlFile(path).exec("create trigger refuse before update of fields on files begin select raise(abort,'no'); end;");
    return [path] { SqlFile(path).exec("drop trigger refuse"); };
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcWriterFailure,
                         ::testing::Values(Breakage{"Deleted", deleted}, Breakage{"NotADatabase", overwritten},
                                           Breakage{"ProgressRefused", refusesProgress}),
                         [](const ::testing::TestParamInfo<Breakage>& info) { return std::string(info.param.name); });

}  // namespace
