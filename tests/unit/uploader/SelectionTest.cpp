/*
 * Tests how the uploader's dispatcher turns a user's choice of files, of a folder, or of pasted
 * paths into the "open_files" and "open_folders" events it sends to the page. Each test first
 * writes real files in a scratch directory. It then builds a Page that applies an init config and
 * discards the init reply, so the recorded events are only those the selection caused. The
 * DialogCase table drives the file-dialog test, where FileSizeLimit 10 and FilesLimit decide which
 * chosen files are listed. The other tests check a failing read, the short form and cache entry of
 * a folder, and the order and filtering of pasted paths.
 */
#include "uploader/channel/Selection.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/ScratchDir.h"
#include "uploader/channel/UploaderNat.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace {

using quorel::UploaderNat;
using Paths = std::vector<std::string>;

// A real dispatcher of one page whose sent events are recorded and parsed.
class Page {
public:
    explicit Page(const std::string& config)
    {
        // Every frame the dispatcher sends is appended to m_frames, which events() parses later.
        m_nat->attach([this](const std::string& frame) { m_frames.push_back(frame); });
        // The config text is spliced into the command unparsed, so callers must pass a JSON value
        // such as "{}".
        m_nat->handle_json("{\"name\":\"init\",\"config\":" + config + "}");
        // Drops the reply to init, so events() holds only frames caused after construction.
        m_frames.clear();
    }

    UploaderNat& nat() { return *m_nat; }

    std::vector<Json::Value> events() const
    {
        std::vector<Json::Value> parsed;
        for (const std::string& frame : m_frames) {
            Json::Value v;
            // A frame that is not JSON fails the test with the frame shown, and its value is still
            // pushed so the result keeps one entry per frame.
            EXPECT_TRUE(Json::Reader().parse(frame, v)) << frame;
            parsed.push_back(v);
        }
        return parsed;
    }

    // The "pathLoc" of every entry of `key` in `event`.
    static Paths pathsOf(const Json::Value& event, const char* key)
    {
        Paths paths;
        // An entry lacking "pathLoc" reads as null through jsoncpp's const operator[] and becomes
        // an empty string, so the comparison fails rather than crashing.
        for (const Json::Value& item : event[key]) paths.push_back(item["pathLoc"].asString());
        return paths;
    }

private:
    std::shared_ptr<UploaderNat> m_nat = std::make_shared<UploaderNat>();
    std::vector<std::string> m_frames;
};

struct DialogCase {
    // The limit is passed as text, as the page sends it; with "0" the second case keeps every file
    // within the size limit, so zero sets no count limit.
    const char* filesLimit;
    std::vector<int> sizes;        // bytes of the chosen files, in dialog order; the limit is 10
    std::vector<std::size_t> sent; // indexes of the files that "open_files" must list
};

class FolderSelerDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(FolderSelerDialog, SendsTheFilesWithinTheSizeLimitUpToFilesLimit)
{
    const DialogCase& c = GetParam();
    testsupport::ScratchDir scratch;
    Paths chosen;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        chosen.push_back(scratch.write("f" + std::to_string(i) + ".bin", std::string(c.sizes[i], 'x')));
    // RangeSize 2097152 is what each sent file must report as its blockSize.
    Page page(std::string(R"({"FileSizeLimit":"10","RangeSize":"2097152","FilesLimit":")") + c.filesLimit + "\"}");

    page.nat().selFiles(chosen);

    const std::vector<Json::Value> events = page.events();
    // When no file qualifies, the dispatcher must send no event at all, not an empty "open_files".
    if (c.sent.empty()) {
        EXPECT_TRUE(events.empty());
        return;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "open_files");
    Paths expected;
    for (std::size_t i : c.sent) expected.push_back(chosen[i]);
    EXPECT_EQ(Page::pathsOf(events[0], "files"), expected);
    for (Json::ArrayIndex k = 0; k < events[0]["files"].size(); ++k) {
        const Json::Value& file = events[0]["files"][k];
        // The length sent must be the byte count written for that file, found through its index in
        // `sent`.
        EXPECT_EQ(file["lenLoc"].asInt64(), c.sizes[c.sent[k]]);
        EXPECT_EQ(file["blockSize"].asInt(), 2097152);
        EXPECT_EQ(file["id"].asString().size(), 32u);
    }
}

// Worked cases: limit 2 with sizes {20,1,2,3,4} skips 20 (over 10), then takes 1 and 2 and stops,
// giving {1,2}. Limit "0" with {1,11,10,3} skips only 11; 10 equals the limit and is kept. Limit 1
// with {11,5,6} skips 11, takes 5, and has no room for 6. Sizes {11,20} are both over the limit.
INSTANTIATE_TEST_SUITE_P(DialogCases, FolderSelerDialog,
                         ::testing::Values(DialogCase{"2", {20, 1, 2, 3, 4}, {1, 2}},
                                           DialogCase{"0", {1, 11, 10, 3}, {0, 2, 3}},
                                           DialogCase{"1", {11, 5, 6}, {1}},
                                           DialogCase{"0", {11, 20}, {}}));

TEST(Selection, AChosenFileThatCannotBeReadLosesTheWholeSelection)
{
    testsupport::ScratchDir scratch;
    Page page("{}");
    // The second path names a file that is never written, so reading it fails.
    const Paths chosen{scratch.write("a.txt", "a"), scratch.file("gone.txt")};
    // One unreadable file makes selFiles throw, and the readable a.txt is not sent either.
    EXPECT_ANY_THROW(page.nat().selFiles(chosen));
    EXPECT_TRUE(page.events().empty());
}

TEST(Selection, AChosenFolderIsSentInShortFormAndCached)
{
    testsupport::ScratchDir scratch;
    scratch.write("photos/x.jpg", "x");
    Page page("{}");

    page.nat().selFolder(scratch.file("photos"));

    const std::vector<Json::Value> events = page.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "open_folders");
    ASSERT_EQ(events[0]["folders"].size(), 1u);
    const Json::Value& folder = events[0]["folders"][0];
    // jsoncpp returns member names in sorted order, so this asserts exactly these five members in
    // alphabetical order.
    EXPECT_EQ(folder.getMemberNames(), (std::vector<std::string>{"fields", "id", "nameLoc", "pathLoc", "token"}));
    EXPECT_EQ(folder["nameLoc"], "photos");
    EXPECT_EQ(folder["pathLoc"], scratch.file("photos"));
    EXPECT_TRUE(folder["fields"].isNull());

    // The id sent to the page is the key under which the dispatcher keeps the folder record.
    const std::shared_ptr<quorel::FolderData> cached = page.nat().keptFolder(folder["id"].asString());
    ASSERT_NE(cached, nullptr);
    EXPECT_FALSE(cached->m_isFile);
    EXPECT_EQ(cached->m_pathLoc, scratch.file("photos"));
    EXPECT_NE(cached->m_cfg, nullptr);
}

TEST(Selection, PasteSendsFilesThenFoldersAndSkipsTheRest)
{
    testsupport::ScratchDir scratch;
    const std::string a = scratch.write("a.txt", "aaa");
    const std::string b = scratch.write("b.txt", "bb");
    // At 11 bytes this file is one byte over the FileSizeLimit of 10 set below.
    const std::string big = scratch.write("big.bin", std::string(11, 'x'));
    scratch.write("docs/x.txt", "x");
    const std::string fifo = scratch.file("pipe");
    // A named pipe is a path that is neither a regular file nor a folder; the test needs mkfifo to
    // succeed for that case to be exercised.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Page page(R"({"FileSizeLimit":"10","FilesLimit":"1"})");

    ::testing::internal::CaptureStdout();
    // The mix covers a file, a folder with a trailing slash, "." and "docs/.." which name folders
    // only through dot parts, a missing path, the pipe, an oversized file and a second file.
    page.nat().pastePaths({a, scratch.file("docs") + "/", scratch.file("."), scratch.file("docs/.."),
                           scratch.file("missing"), fifo, big, b});
    const std::string out = ::testing::internal::GetCapturedStdout();

    // Sizes are printed to stdout for both the accepted 3-byte file and the refused 11-byte one.
    EXPECT_NE(out.find("file size:3"), std::string::npos) << out;
    EXPECT_NE(out.find("file size:11"), std::string::npos) << out;
    const std::vector<Json::Value> events = page.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["name"], "open_files");
    // Both a and b are sent even though FilesLimit is 1, so pasting is not capped by FilesLimit;
    // files come before folders.
    EXPECT_EQ(Page::pathsOf(events[0], "files"), (Paths{a, b}));
    EXPECT_EQ(events[1]["name"], "open_folders");
    ASSERT_EQ(events[1]["folders"].size(), 1u);
    EXPECT_EQ(events[1]["folders"][0]["nameLoc"], "docs");
    // The trailing slash is dropped from both the sent path and the name.
    EXPECT_EQ(events[1]["folders"][0]["pathLoc"], scratch.file("docs"));

    const std::string folderId = events[1]["folders"][0]["id"].asString();
    ASSERT_NE(page.nat().keptFolder(folderId), nullptr);
    // Only folders are cached; a pasted file's id finds nothing.
    EXPECT_EQ(page.nat().keptFolder(events[0]["files"][0]["id"].asString()), nullptr);
}

TEST(Selection, PasteWithNothingUsableSendsNothing)
{
    testsupport::ScratchDir scratch;
    const std::string big = scratch.write("big.bin", std::string(11, 'x'));
    Page page(R"({"FileSizeLimit":"10"})");
    // An empty paste and a paste of only unusable paths must each send nothing.
    page.nat().pastePaths({});
    page.nat().pastePaths({big, scratch.file("missing"), scratch.file(".")});
    EXPECT_TRUE(page.events().empty());
}

}  // namespace
