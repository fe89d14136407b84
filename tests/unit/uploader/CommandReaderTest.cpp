// The door of the uploader's commands: what each reader refuses, with which event, and what it
// builds from a command it accepts.

#include "uploader/channel/CommandReader.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "engine/command/CryptTool.h"
#include "tests/support/ScratchDir.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/channel/UploaderNat.h"
#include "uploader/records/FileData.h"

namespace {

using quorel::AppConfig;
using quorel::CommandReader;
using quorel::FileData;
using quorel::UploaderNat;

// Paths of every kind a command may name; "@file", "@dir", "@fifo" and "@missing" in a command's
// text stand for them.
class Paths {
public:
    // Builds the fixture paths in the scratch directory: a 10-byte regular file, a directory named
    // "folder", and a FIFO that is neither a regular file nor a directory. A failed mkfifo is only
    // an EXPECT, so the cases still run and the FIFO rows then fail on their own.
    Paths()
    {
        m_file = m_dir.write("a.bin", "0123456789");
        std::filesystem::create_directories(m_dir.file("folder"));
        m_fifo = m_dir.file("pipe");
        EXPECT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
    }

    const std::string& file() const { return m_file; }

    // Expands the marks one after another. A mark followed by more text keeps that text, so
    // "@dir/" becomes the folder path with a trailing slash.
    std::string expand(std::string text) const
    {
        replace(text, "@file", m_file);
        replace(text, "@dir", m_dir.file("folder"));
        replace(text, "@fifo", m_fifo);
        replace(text, "@missing", m_dir.file("missing.bin"));
        return text;
    }

private:
    static void replace(std::string& text, const std::string& mark, const std::string& path)
    {
        // The next search starts after the inserted path rather than at its start. A path that
        // itself contains the mark is therefore not expanded again, and the loop always ends.
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + path.size()))
            text.replace(at, mark.size(), path);
    }

    // Declared first, so the scratch directory exists before the constructor body writes into it.
    // It also owns every path the helpers return.
    testsupport::ScratchDir m_dir;
    std::string m_file;
    std::string m_fifo;
};

struct Case {
    const char* command;
    // The frames sent for it, "" for none; "@missing" stands for its path as above.
    const char* frames;
};

// Each row pairs a command with the single frame it must produce; the frame is compared byte for
// byte. For post_file, a bad "lenSvr" gives value 3 even when the path is a directory, while a bad
// or absent path with a usable lenSvr gives 2, so lenSvr is judged first. A numeric id such as 7
// comes back as the text "7". Note that md5_error carries its value as text and post_error carries
// it as a number.
const Case kCases[] = {
    // "check_file": the path must name a regular file.
    {R"({"name":"check_file","id":"f1"})", R"({"id":"f1","name":"md5_error","value":"2"})"},
    {R"({"name":"check_file","id":"f1","pathLoc":7})", R"({"id":"f1","name":"md5_error","value":"2"})"},
    {R"({"name":"check_file","id":"f1","pathLoc":"@missing"})", R"({"id":"f1","name":"md5_error","value":"2"})"},
    {R"({"name":"check_file","id":"f1","pathLoc":"@dir"})", R"({"id":"f1","name":"md5_error","value":"2"})"},
    {R"({"name":"check_file","id":"f1","pathLoc":"@fifo"})", R"({"id":"f1","name":"md5_error","value":"2"})"},
    {R"({"name":"check_file","id":7,"pathLoc":"@dir"})", R"({"id":"7","name":"md5_error","value":"2"})"},
    // "post_file": "lenSvr" first (a whole number from 0, or its decimal text), then the path.
    {R"({"name":"post_file","id":"p1","lenSvr":-1,"pathLoc":"@file"})", R"({"id":"p1","msg":"","name":"post_error","value":3})"},
    {R"({"name":"post_file","id":"p1","lenSvr":"12x","pathLoc":"@file"})", R"({"id":"p1","msg":"","name":"post_error","value":3})"},
    {R"({"name":"post_file","id":"p1","lenSvr":1.5,"pathLoc":"@file"})", R"({"id":"p1","msg":"","name":"post_error","value":3})"},
    {R"({"name":"post_file","id":"p1","lenSvr":true,"pathLoc":"@file"})", R"({"id":"p1","msg":"","name":"post_error","value":3})"},
    {R"({"name":"post_file","id":"p1","lenSvr":null,"pathLoc":"@file"})", R"({"id":"p1","msg":"","name":"post_error","value":3})"},
    {R"({"name":"post_file","id":"p1","lenSvr":-1,"pathLoc":"@dir"})", R"({"id":"p1","msg":"","name":"post_error","value":3})"},
    {R"({"name":"post_file","id":"p1","lenSvr":"7","pathLoc":"@dir"})", R"({"id":"p1","msg":"","name":"post_error","value":2})"},
    {R"({"name":"post_file","id":"p1","pathLoc":"@missing"})", R"({"id":"p1","msg":"","name":"post_error","value":2})"},
    {R"({"name":"post_file","id":"p1","lenSvr":0,"pathLoc":"@fifo"})", R"({"id":"p1","msg":"","name":"post_error","value":2})"},
    {R"({"name":"post_file","id":"p1","pathLoc":["@file"]})", R"({"id":"p1","msg":"","name":"post_error","value":2})"},
    // "post_folder": a text path whose folder has a readable database.
    {R"({"name":"post_folder","id":"d1","pathLoc":7})", R"({"id":"d1","msg":"","name":"post_error","value":2})"},
    {R"({"name":"post_folder","id":"d1"})", R"({"id":"d1","msg":"","name":"post_error","value":2})"},
    {R"({"name":"post_folder","id":"d1","pathLoc":"@dir"})", R"({"id":"d1","msg":"","name":"post_error","value":16})"},
    {R"({"name":"post_folder","id":"d1","pathLoc":"@dir/"})", R"({"id":"d1","msg":"","name":"post_error","value":16})"},
    // A folder command without a usable id does nothing.
    {R"({"name":"post_folder","pathLoc":"@dir"})", ""},
    {R"({"name":"post_folder","id":"","pathLoc":"@dir"})", ""},
    {R"({"name":"post_folder","id":5,"pathLoc":"@dir"})", ""},
    // Adding an item that names nothing: a file is ignored, a folder is answered with its path.
    {R"({"name":"add_file","pathLoc":"@missing"})", ""},
    {R"({"name":"add_file","pathLoc":""})", ""},
    {R"({"name":"add_folder","pathLoc":""})", ""},
    {R"({"name":"add_folder","pathLoc":"@missing"})", R"({"name":"add_folder_error","path":"@missing"})"},
};

// Each command goes through the full handler path. The result must be exactly one frame ending in
// a newline, or no frame at all.
TEST(UploaderCommandRefusals, EachCommandEndsWithItsEventOrNothing)
{
    const Paths paths;
    for (const Case& c : kCases) {
        const std::string command = paths.expand(c.command);
        // A new handler for each case, so frames from one command cannot reach the next case's
        // vector.
        auto nat = std::make_shared<UploaderNat>();
        std::vector<std::string> frames;
        nat->attach([&frames](const std::string& frame) { frames.push_back(frame); });
        nat->handle_json(command);
        // Detaching before the loop body ends means the sink stops referring to `frames` before
        // that vector goes out of scope.
        nat->detach();
        const std::string expected = paths.expand(c.frames);
        EXPECT_EQ(frames, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected + "\n"})
            << command;
    }
}

// The record takes the id and path, the base name "a.bin", the 10-byte size, and a block size
// equal to the configured range size (2 × 1048576). After that, the configuration is changed to
// 1048576. The record still reports 2097152, so it holds its own configuration rather than seeing
// later changes to `cfg`.
TEST(UploaderCommandRecords, CheckFileTakesTheIdPathAndConfiguration)
{
    const Paths paths;
    AppConfig cfg;
    cfg.setRangeSize(2 * 1048576);
    const CommandReader reader(cfg);
    Json::Value cmd;
    cmd["id"] = "f1";
    cmd["pathLoc"] = paths.file();

    const std::shared_ptr<FileData> f = reader.checkFile(cmd);
    EXPECT_EQ(f->m_id, "f1");
    EXPECT_EQ(f->m_pathLoc, paths.file());
    EXPECT_EQ(f->m_nameLoc, "a.bin");
    EXPECT_EQ(f->m_lenLoc, 10);
    EXPECT_EQ(f->m_blockSize, 2 * 1048576);
    cfg.setRangeSize(1048576);
    ASSERT_TRUE(f->m_cfg);
    EXPECT_EQ(f->m_cfg->getRangeSize(), 2 * 1048576) << "the record keeps the configuration it was read with";
}

TEST(UploaderCommandRecords, PostFileTakesTheServerCountGivenAsNumberOrText)
{
    const Paths paths;
    const AppConfig cfg;
    for (const char* lenSvr : {"4", "\"4\""}) {
        Json::Value cmd;
        // The raw lenSvr is spliced into the text, so one pass sends the JSON number 4 and the
        // other sends the JSON string "4". Both must give 4.
        ASSERT_TRUE(Json::Reader().parse(paths.expand(std::string(R"({"id":"p1","pathLoc":"@file","pathSvr":"/up/a.bin","lenSvr":)") + lenSvr + "}"), cmd));
        const std::shared_ptr<FileData> f = CommandReader(cfg).postFile(cmd);
        EXPECT_EQ(f->m_id, "p1");
        EXPECT_EQ(f->getLenSvr(), 4) << lenSvr;
        EXPECT_EQ(f->m_pathSvr, "/up/a.bin");
        EXPECT_EQ(f->m_blockSize, cfg.getRangeSize());
    }
}

// A parse failure is reported without stopping the test, and the value is returned as it stands
// after the attempt.
Json::Value parsed(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
    return v;
}

// tip defaults to true when the member is absent. null and 0 give false and 1 gives true, while a
// string throws. givenPathSvr yields a value only for non-empty text; an empty string, a number or
// an array give nullopt.
TEST(UploaderCommandMembers, TipAndServerPath)
{
    const struct {
        const char* command;
        bool tip;
        std::optional<std::string> pathSvr;
    } cases[] = {
        {R"({})", true, std::nullopt},
        {R"({"tip":false,"pathSvr":"up/a"})", false, "up/a"},
        {R"({"tip":null,"pathSvr":""})", false, std::nullopt},
        {R"({"tip":0,"pathSvr":7})", false, std::nullopt},
        {R"({"tip":1,"pathSvr":["up"]})", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const Json::Value v = parsed(c.command);
        EXPECT_EQ(CommandReader::tip(v), c.tip) << c.command;
        EXPECT_EQ(CommandReader::givenPathSvr(v), c.pathSvr) << c.command;
    }
    EXPECT_THROW(CommandReader::tip(parsed(R"({"tip":"no"})")), Json::LogicError);
}

// The encrypt flag is switched on only after the reader has been built, and the second call then
// decodes. So the reader consults the configuration as it is at call time. The test encodes with
// both key and IV set to m_key.
TEST(UploaderCommandMembers, ServerPathIsDecodedWhenTheConnectionEncrypts)
{
    AppConfig cfg;
    cfg.m_key = "0123456789abcdef";
    const CommandReader reader(cfg);
    EXPECT_EQ(reader.serverPath("up/a"), "up/a");

    CryptTool crypt;
    crypt.key = cfg.m_key;
    crypt.iv = cfg.m_key;
    cfg.security.encrypt = true;
    EXPECT_EQ(reader.serverPath(crypt.encode("up/a")), "up/a");
}

// "files" must be an array: an object or an absent member gives nullopt. Inside the array,
// non-objects (5) and objects whose id is an array are dropped. A numeric id 2 is kept as "2".
// Fields are stored as serialized text ending in "\n", and a missing "fields" becomes "null\n".
TEST(UploaderCommandMembers, ChildFieldsNeedAListOfObjectsWithAnId)
{
    EXPECT_FALSE(CommandReader::childFields(parsed(R"({"files":{"id":"f1"}})")));
    EXPECT_FALSE(CommandReader::childFields(parsed(R"({})")));
    const std::optional<std::vector<quorel::ChildFields>> files =
        CommandReader::childFields(parsed(R"({"files":[{"id":"f1","fields":{"k":"v"}},5,{"id":[1]},{"id":2}]})"));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].id, "f1");
    EXPECT_EQ((*files)[0].fields, "{\"k\":\"v\"}\n");
    EXPECT_EQ((*files)[1].id, "2");
    EXPECT_EQ((*files)[1].fields, "null\n");
}

}  // namespace
