/*
 * Tests the file record: the JSON form it reports, the hand-built text that must match a JSON
 * writer's output byte for byte, rejection of a missing local path, and the resume-database name
 * derived from the id. Records are built either directly or through CommandReader::postFile via
 * `posted`. The resume tests share a fixture that saves one resume file in SetUp, and each test
 * then reads it back through postFile or loadCfg. A final test checks the short JSON form of a
 * folder record.
 */
#include "uploader/records/FileData.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"
#include "core/io/File.h"
#include "engine/command/CryptTool.h"
#include "engine/command/JsonTool.h"
#include "tests/support/ScratchDir.h"
#include "uploader/channel/CommandReader.h"
#include "uploader/records/FolderData.h"

namespace {

using quorel::AppConfig;
using quorel::CommandReader;
using quorel::FileData;
using quorel::FolderData;

// 1.5 × kMiB = 1572864 bytes is the size that toJson must print as "1.50MB".
const std::int64_t kMiB = 1048576;

// Turns tokens on and gives a key, so toJson emits a token; a record with no configuration yields
// "" instead.
std::shared_ptr<const AppConfig> tokenConfig()
{
    auto cfg = std::make_shared<AppConfig>();
    cfg->security.token = true;
    cfg->m_key = "connection-key";
    return cfg;
}

Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}

// lenSvr is 3221225472, which is above the 32-bit signed range, so it must survive as 64 bits.
// Field values become text: 2 becomes "2" and {} becomes "". The id is never assigned, yet it must
// come out as 32 characters, so the record creates one itself.
TEST(FileDataJson, MembersAndKinds)
{
    testsupport::ScratchDir dir;
    FileData f;
    f.setPathLoc(dir.writePattern("video.mp4", 1572864));
    f.m_cfg = tokenConfig();
    f.m_lenSvr = 3221225472LL;
    f.m_pathSvr = "/srv/video.mp4";
    f.setFields(parse(R"({"a":"1","n":2,"o":{}})"));

    Json::Value out;
    f.toJson(out);
    EXPECT_EQ(out["nameLoc"], "video.mp4");
    EXPECT_EQ(out["ext"], ".mp4");
    EXPECT_TRUE(out["lenLoc"].isIntegral());
    EXPECT_EQ(out["lenLoc"].asInt64(), 1572864);
    EXPECT_EQ(out["lenSvr"].asInt64(), 3221225472LL);
    EXPECT_EQ(out["sizeLoc"], "1.50MB");
    EXPECT_EQ(out["pathLoc"], f.m_pathLoc);
    EXPECT_EQ(out["pathSvr"], "/srv/video.mp4");
    EXPECT_EQ(out["pathRel"], "");
    EXPECT_EQ(out["md5"], "");
    EXPECT_EQ(out["id"].asString().size(), 32u);
    EXPECT_EQ(out["pid"], "");
    EXPECT_EQ(out["pidRoot"], "");
    EXPECT_EQ(out["blockSize"].asInt(), 1048576);
    // The expected token is computed from the same key, id and name, an empty value and "init", so
    // it must match exactly.
    EXPECT_EQ(out["token"], CryptTool().token(true, "connection-key", f.m_id, "video.mp4", "", "init"));
    EXPECT_EQ(out["fields"], parse(R"({"a":"1","n":"2","o":""})"));
}

TEST(FileDataJson, NoExtensionNoFieldsNoConfiguration)
{
    testsupport::ScratchDir dir;
    FileData f;
    f.setPathLoc(dir.write("README", "x"));
    Json::Value out;
    f.toJson(out);
    EXPECT_EQ(out["ext"], "");
    EXPECT_TRUE(out["fields"].isNull());
    EXPECT_EQ(out["token"], "");
}

// The file is deleted after setPathLoc, yet lenLoc is still 5. toJson reports the size stored when
// the path was set instead of reading the file again.
TEST(FileDataJson, VanishedFileReportsStoredSize)
{
    testsupport::ScratchDir dir;
    FileData f;
    f.setPathLoc(dir.write("gone.bin", "12345"));
    std::filesystem::remove(f.m_pathLoc);
    Json::Value out;
    f.toJson(out);
    EXPECT_EQ(out["lenLoc"].asInt64(), 5);
}

// appendJsonText must reproduce FastWriter's output for the same toJson form and lenLoc. The cases
// cover leading, doubled and trailing dots, a trailing slash, "." and "..", a bare name, quotes,
// backslashes and control bytes that need escaping, and non-ASCII bytes that are or are not valid
// UTF-8. The non-ASCII byte in m_pid runs through every case.
TEST(FileDataJson, TextIsTheWritersTextOfTheSameForm)
{
    struct Case {
        const char* path;
        std::int64_t lenLoc;
        bool fields;
    };
    const Case cases[] = {
        {"/d/video.mp4", 1572864, true},   {"/d/.hidden", 0, false},         {"/d/..two", 1023, false},
        {"/d/x.", 1024, true},             {"/d/a.b.c", 3221225472LL, false}, {"/d/dir/", 5, false},
        {"/d/.", 5, false},                {"/d/..", 5, false},               {"plain", 5, false},
        {"/d/\"q\"\\\t\x7f", 5, false}, {"/d/caf\xc3\xa9.txt", 5, true},  {"/d/\xe9t\xe9.\xff", 5, false},
        {"/d/cut\xe2\x82", 5, false},      {"/d/\xf0\x9f\x98\x80.png", 5, false},
    };
    for (const Case& c : cases) {
        FileData f;
        // The path is assigned directly rather than through setPathLoc, so no such file needs to
        // exist on disk.
        f.m_pathLoc = c.path;
        f.m_cfg = tokenConfig();
        f.m_lenSvr = 7;
        f.m_pathRel = f.m_pathSvr = c.path;
        f.m_pid = "p\xc0";
        if (c.fields) f.setFields(parse(R"({"b":"\u00e9\n","a":"1","n":2})"));
        Json::Value form;
        f.toJson(form, c.lenLoc);
        Json::FastWriter writer;
        writer.omitEndingLineFeed();
        // The text starts with "[", so the check also proves that appendJsonText appends rather
        // than overwrites.
        std::string text = "[";
        f.appendJsonText(text, c.lenLoc);
        EXPECT_EQ(text, "[" + writer.write(form)) << c.path;
    }
}

TEST(FileDataPath, MissingFileThrows)
{
    FileData f;
    EXPECT_ANY_THROW(f.setPathLoc("/nonexistent/file.bin"));
}

// The resume database sits beside the file and is named stem + "." + the first six characters of
// the id's CRC + ".db". For example, "video.mp4" gives "video.<crc6>.db". The same path and id
// give the same name. A record with no id set gets a different one, and a folder ("photos", no
// extension) follows the same scheme.
TEST(FileDataPath, ResumePathUsesSixDigitsOfTheIdsCrc)
{
    testsupport::ScratchDir dir;
    FileData a;
    a.setPathLoc(dir.write("video.mp4", "x"));
    a.m_id = "0123456789abcdef0123456789abcdef";
    const std::string crc6 = Encoder().crc(a.m_id).substr(0, 6);
    EXPECT_EQ(a.genCfgPath(), dir.file("video." + crc6 + ".db"));

    FileData same;
    same.setPathLoc(a.m_pathLoc);
    same.m_id = a.m_id;
    FileData other;
    other.setPathLoc(a.m_pathLoc);
    EXPECT_EQ(same.genCfgPath(), a.genCfgPath());
    EXPECT_NE(other.genCfgPath(), a.genCfgPath());

    FolderData fd;
    fd.m_pathLoc = dir.path() + "/photos";
    fd.m_id = a.m_id;
    EXPECT_EQ(fd.genCfgPath(), dir.file("photos." + crc6 + ".db"));
}

// A record as "post_file" builds it for a file of `size` bytes.
std::shared_ptr<FileData> posted(const std::string& path, const std::string& id, const Json::Value& lenSvr)
{
    // Uses a default configuration, so the block size comes from its default range size unless a
    // resume file overrides it.
    Json::Value cmd;
    cmd["id"] = id;
    cmd["pathLoc"] = path;
    cmd["pathSvr"] = "/srv/x";
    cmd["lenSvr"] = lenSvr;
    return CommandReader(AppConfig()).postFile(cmd);
}

// A fixed id, so posted records and the fixture's saved resume file resolve to the same resume
// path.
const char* const kId = "0123456789abcdef0123456789abcdef";

TEST(FileDataResume, LenSvrAsDecimalStringKeeps64Bits)
{
    testsupport::ScratchDir dir;
    auto f = posted(dir.write("a.bin", "x"), kId, "3221225472");
    EXPECT_EQ(f->getLenSvr(), 3221225472LL);
    EXPECT_EQ(f->m_pathCfg, f->genCfgPath());
}

// The saved values differ from anything a command sends, so each restored value can be traced back
// to the resume file.
class FileDataResumeFile : public ::testing::Test {
protected:
    // Saves a resume file for the file at `m_path` with server count 5 MiB and block size 2 MiB.
    void SetUp() override
    {
        m_path = m_dir.writePattern("big.bin", 8 * kMiB);
        auto f = posted(m_path, kId, 0);
        f->m_lenSvr = 5 * kMiB;
        f->m_blockSize = 2 * static_cast<int>(kMiB);
        f->m_md5 = "abc";
        f->m_pathSvr = "/srv/saved";
        f->setFields(parse(R"({"k":"saved","s":"s"})"));
        f->saveCfg();
        m_cfgPath = f->m_pathCfg;
    }

    testsupport::ScratchDir m_dir;
    std::string m_path;
    std::string m_cfgPath;
};

// The command sends lenSvr 1 MiB and the file holds 5 MiB, so 5 MiB wins; a later command with 6
// MiB gets 6 MiB, so the larger count is kept. The block size, md5 and pathSvr come from the file
// rather than the 1 MiB configuration. Fields merge: the saved "k" beats the command's, "p" comes
// from the command and "s" from the file.
TEST_F(FileDataResumeFile, RoundTripTakesTheLargerCountAndTheSavedBlockSize)
{
    Json::Value cmd;
    cmd["id"] = kId;
    cmd["pathLoc"] = m_path;
    cmd["lenSvr"] = Json::Int64(kMiB);
    cmd["fields"] = parse(R"({"k":"page","p":"p"})");
    AppConfig cfg;
    cfg.setRangeSize(static_cast<int>(kMiB));
    const std::shared_ptr<FileData> f = CommandReader(cfg).postFile(cmd);
    EXPECT_EQ(f->getLenSvr(), 5 * kMiB);
    EXPECT_EQ(f->m_blockSize, 2 * kMiB);
    EXPECT_EQ(f->m_md5, "abc");
    EXPECT_EQ(f->m_pathSvr, "/srv/saved");
    const std::map<std::string, std::string> fields{{"k", "saved"}, {"p", "p"}, {"s", "s"}};
    EXPECT_EQ(f->getFields(), fields);

    auto larger = posted(m_path, kId, Json::Int64(6 * kMiB));
    EXPECT_EQ(larger->getLenSvr(), 6 * kMiB);
}

TEST_F(FileDataResumeFile, StaleFileIsIgnored)
{
    // Another id whose short name collides.
    auto otherId = std::make_shared<FileData>();
    otherId->m_id = "ffffffffffffffffffffffffffffffff";
    otherId->setPathLoc(m_path);
    otherId->m_pathCfg = m_cfgPath;
    // The resume file was saved under kId, so a record with a different id reading the same path
    // restores nothing.
    otherId->loadCfg();
    EXPECT_EQ(otherId->getLenSvr(), 0);

    // The file changed its length since the stop.
    Vantor::IO::File::WriteAll(m_path.c_str(), std::string(100, 'x'));
    auto changed = posted(m_path, kId, 0);
    EXPECT_EQ(changed->getLenSvr(), 0);
    EXPECT_EQ(changed->m_blockSize, 1048576);
    EXPECT_EQ(changed->m_md5, "");
}

TEST_F(FileDataResumeFile, WrongMemberKindThrows)
{
    Json::Value saved = parse(testsupport::readFile(m_cfgPath));
    // lenLoc is rewritten as text instead of a number; the load must throw rather than convert it.
    saved["lenLoc"] = "8388608";
    Vantor::IO::File::WriteAll(m_cfgPath.c_str(), JsonTool::toString(saved));
    EXPECT_ANY_THROW(posted(m_path, kId, 0));
}

TEST(FolderDataJson, ShortForm)
{
    FolderData fd;
    fd.m_pathLoc = "/data/photos";
    fd.m_nameLoc = "photos";
    fd.m_cfg = tokenConfig();
    Json::Value out;
    fd.toJsonMin(out);
    // Exactly these five members; JsonCpp lists member names sorted.
    EXPECT_EQ(out.getMemberNames(), (std::vector<std::string>{"fields", "id", "nameLoc", "pathLoc", "token"}));
    EXPECT_TRUE(out["fields"].isNull());
    EXPECT_EQ(out["token"], CryptTool().token(true, "connection-key", fd.m_id, "photos", "", "init"));
    EXPECT_FALSE(fd.m_isFile);
}

}  // namespace
