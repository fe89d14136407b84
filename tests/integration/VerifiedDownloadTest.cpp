/*
 * Integration tests for how the download program handles file versions and MD5 digests. Each test
 * drives the program through a Page and a controllable file server from DownloadFixture. It serves
 * pattern files and sends items, then reads the events the program returns: "down_process" for
 * progress, then one of "down_complete", "down_error" or "down_stoped". Meanwhile it checks the
 * server's logged requests and the bytes and databases left on disk. The first three tests change
 * a file on the server between or during runs and expect the new version or a set error code. The
 * rest give an "md5" with the item and check that it decides completion, survives a resume and
 * decryption, and that a malformed one is refused before any request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/DownloadFixture.h"
#include "tests/support/programs/NginxProcess.h"

namespace integration {
namespace {

constexpr std::uint64_t kFour = 4 * kRange;
// Slow enough that a 4 MiB file takes seconds in 2 block threads.
constexpr int kSlowGet = 400000;
// The digest the test treats as right for the zero-byte file empty-digest.bin.
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

class VerifiedDownloadTest : public DownloadFixture {
protected:
    // Replaces the server's file `name` by a new version of `size` pattern bytes, as a deploy
    // does: written beside it and renamed over it (answers under way keep the old bytes), with a
    // modification time seconds later (so that Last-Modified changes too). Its MD5.
    std::string replaceOnServer(const std::string& name, std::uint64_t size, unsigned seed) {
        // Serving under name + ".next" leaves the served name untouched until the rename below.
        const std::string md5 = serveFile(name + ".next", size, seed);
        const std::filesystem::path served = std::filesystem::path(server().root().path()) / name;
        // The new time is the old file's time plus 10 × seed seconds, so calls keep moving
        // forward: seed 2 gives +20 s, then seed 3 gives a further +30 s (+50 s in all).
        const auto later = std::filesystem::last_write_time(served) + std::chrono::seconds(10 * seed);
        // The rename replaces the existing file in one step, so a reader finds either the whole
        // old file or the whole new one.
        std::filesystem::rename(served.string() + ".next", served);
        // The time is set on the path after the rename, so it lands on the new file.
        std::filesystem::last_write_time(served, later);
        return md5;
    }

    // The events of `file` until its final one, every "down_process" included.
    static void eventsUntilEnd(Page& page, const Json::Value& file, std::vector<Json::Value>& events) {
        // Loops until a final event or until waitFor times out and returns nothing.
        while (const std::optional<Json::Value> event =
                   page.waitFor({"down_process", "down_complete", "down_error", "down_stoped"}, file["id"].asString(),
                                kDownloadTimeout)) {
            events.push_back(*event);
            const std::string name = (*event)["name"].asString();
            if (name == "down_complete" || name == "down_error" || name == "down_stoped")
                return;
        }
        // FAIL only returns from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop the test.
        FAIL() << "no final event";
    }

    // Waits for a "down_process" whose "lenLoc" is below the one before it: the file started
    // again from its first byte.
    static bool waitForFallBack(Page& page, const Json::Value& file) {
        // Starting at 0 keeps the first progress event from ever counting as a fall back.
        std::int64_t last = 0;
        while (const std::optional<Json::Value> event =
                   page.waitFor({"down_process", "down_complete", "down_error", "down_stoped"}, file["id"].asString(),
                                kDownloadTimeout)) {
            // A final event before any drop means the file never started again.
            if ((*event)["name"] != "down_process")
                return false;
            const std::int64_t lenLoc = (*event)["lenLoc"].asInt64();
            if (lenLoc < last)
                return true;
            last = lenLoc;
        }
        return false;
    }
};

// The If-Range header of a logged request; nothing when it has none.
std::optional<std::string> ifRangeOf(const Json::Value& request) {
    // Header names are compared in lower case, so "If-Range", "if-range" and "IF-RANGE" all match.
    for (const std::string& name : request["headers"].getMemberNames()) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "if-range")
            return request["headers"][name].asString();
    }
    return std::nullopt;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST_P(VerifiedDownloadTest, AFileReplacedBetweenAStopAndTheResumeIsFetchedAgainWhole) {
    // "none": a server without validators cannot tell a change; the resume goes on as before.
    for (const std::string validators : {"both", "lastModified", "none"}) {
        SCOPED_TRACE(validators);
        // Each round starts from a reset server, then limits which validators it sends.
        server().reset();
        server().control(object({{"validators", validators}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
        const std::string name = "replaced-" + validators + ".bin";
        const std::string first = serveFile(name, kFour, 1);
        const Json::Value file = item(name, kFour);
        // The throttle keeps the first run slow enough for downloadPartly to stop it partway.
        server().control(object({{"throttleGet", kSlowGet}}));
        ASSERT_NO_FATAL_FAILURE(downloadPartly(page, file));

        // The file is replaced while the download is stopped, so the resume meets a different
        // version than the bytes already held.
        const std::string second = replaceOnServer(name, kFour, 2);
        server().control(object({{"throttleGet", 0}}));
        // Requests logged up to here belong to the first run; resumed holds only those after it.
        const std::size_t firstRun = server().fileRequests().size();
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        const auto all = server().fileRequests();
        const std::vector<Json::Value> resumed(all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end());
        ASSERT_FALSE(resumed.empty());
        // Without validators the resume cannot detect the change, so the copy ends with bytes of
        // the new version and its digest differs from the first version's.
        if (validators == "none") {
            EXPECT_FALSE(ifRangeOf(resumed.front())) << "If-Range without a validator";
            EXPECT_NE(md5OfFile(localPath(file)), first);
            continue;
        }
        EXPECT_TRUE(ifRangeOf(resumed.front())) << "the resume names the version of the bytes it holds";
        EXPECT_EQ(md5OfFile(localPath(file)), second) << "the copy mixes two versions";
        // At least kFour bytes asked after the stop means the new version was requested from its
        // start, not just the missing tail.
        EXPECT_GE(bytesAsked(resumed), kFour) << "the new version was not fetched whole";
    }
}

TEST_P(VerifiedDownloadTest, AFileChangedDuringARunStartsAgainOnceThenEndsWith17) {
    for (const int changes : {1, 2}) {
        SCOPED_TRACE(std::to_string(changes) + " change(s)");
        server().reset();
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
        const std::string name = "changing-" + std::to_string(changes) + ".bin";
        serveFile(name, kFour, 1);
        const Json::Value file = item(name, kFour);
        server().control(object({{"throttleGet", kSlowGet}}));
        // downFile starts the run without waiting for its end, so the file can be replaced
        // mid-run.
        downFile(page, file);
        // Waiting for bytes on disk makes sure the change comes after the run has written data.
        ASSERT_TRUE(waitForBytesOnDisk(localPath(file), kFrameTimeout));
        std::string latest = replaceOnServer(name, kFour, 2);
        ASSERT_TRUE(waitForFallBack(page, file)) << "the progress did not fall back to the file's start";
        // A second change, after the program has already started once again, is expected to end
        // the run with an error instead of another restart.
        if (changes == 2)
            latest = replaceOnServer(name, kFour, 3);
        std::vector<Json::Value> events;
        ASSERT_NO_FATAL_FAILURE(eventsUntilEnd(page, file, events));
        const Json::Value& end = events.back();
        if (changes == 1) {
            ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
            EXPECT_EQ(md5OfFile(localPath(file)), latest);
        } else {
            ASSERT_EQ(end["name"], "down_error") << jsonText(end);
            EXPECT_EQ(end["code"], 17);
            // Exactly one database left means the failed item keeps its state and can be sent
            // again.
            EXPECT_EQ(databasesIn(folder().path()).size(), 1u) << "the item can be started again";
        }
    }
}

TEST_P(VerifiedDownloadTest, StockNginxNamesTheVersionAndAChangeIsFetchedAgainWhole) {
    // nginx serves the same root directory, so replaceOnServer changes the file nginx answers
    // with.
    testsupport::NginxProcess nginx(server().root().path());
    Page page;
    // One block thread and a speed limit keep the first run slow enough to be stopped partway.
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 1}, {"SpeedLimit", 1000000}})));
    serveFile("nginx-v.bin", kFour, 1);
    Json::Value file = item("nginx-v.bin", kFour);
    file["fileUrl"] = nginx.url("/files/nginx-v.bin");
    ASSERT_NO_FATAL_FAILURE(downloadPartly(page, file));
    Json::Value end;

    const std::string second = replaceOnServer("nginx-v.bin", kFour, 2);
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), second);
    bool changeSeen = false;
    // Any 200 among the logged answers shows nginx sent the whole file for an If-Range naming the
    // old version.
    for (const auto& entry : nginx.waitForAccessLog(2))
        changeSeen = changeSeen || entry.status == 200;
    EXPECT_TRUE(changeSeen) << "nginx never answered an If-Range of the old version with the whole file";
}

TEST_P(VerifiedDownloadTest, AGivenDigestDecidesCompletion) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 3}})));
    const std::string md5 = serveFile("digest.bin", kFour + 1234);
    serveFile("empty-digest.bin", 0);
    struct Case {
        const char* label;
        std::string name;
        std::uint64_t size;
        std::string md5;
        bool complete;
    };
    // The cases check that the digest comparison ignores case, that a wrong digest fails, and that
    // an empty file is also checked.
    const Case cases[] = {
        {"right, lower case", "digest.bin", kFour + 1234, md5, true},
        {"right, upper case", "digest.bin", kFour + 1234, upper(md5), true},
        {"wrong", "digest.bin", kFour + 1234, std::string(32, 'a'), false},
        {"empty file, its digest", "empty-digest.bin", 0, kEmptyMd5, true},
        {"empty file, wrong", "empty-digest.bin", 0, md5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value file = item(c.name, c.size);
        // A distinct id per case makes each case a new item, not a resume of the one before.
        file["id"] = std::string("digest-") + c.label;
        file["md5"] = c.md5;
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        if (c.complete) {
            ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
            // A completed item leaves no database behind.
            EXPECT_TRUE(databasesIn(folder().path()).empty());
            continue;
        }
        ASSERT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 21);
        // An empty file has nothing to fetch again, so only the error is checked.
        if (c.size == 0)
            continue;
        // The next command fetches the file again whole, and with the right digest completes.
        const std::vector<std::string> databases = databasesIn(folder().path());
        ASSERT_EQ(databases.size(), 1u);
        // Every block counted as zero received means the failed copy will be fetched again from
        // nothing.
        const std::vector<std::int64_t> received = receivedPerBlock(databases.front());
        EXPECT_TRUE(std::all_of(received.begin(), received.end(), [](std::int64_t n) { return n == 0; }))
            << "a file that failed its digest keeps blocks counted as received";
        const std::size_t before = server().fileRequests().size();
        file["md5"] = md5;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        const auto all = server().fileRequests();
        // Bytes asked equal to the size show the retry fetched the whole file exactly once.
        EXPECT_EQ(bytesAsked(std::vector<Json::Value>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end())),
                  c.size);
    }
}

TEST_P(VerifiedDownloadTest, AResumedDownloadHashesWhatItHeldBeforeTheStop) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
    const std::string md5 = serveFile("resumed-digest.bin", kFour);
    Json::Value file = item("resumed-digest.bin", kFour);
    // The digest is given from the start, so the check at the end must also cover bytes written
    // before the stop.
    file["md5"] = md5;
    server().control(object({{"throttleGet", kSlowGet}}));
    ASSERT_NO_FATAL_FAILURE(downloadPartly(page, file));
    Json::Value end;
    server().control(object({{"throttleGet", 0}}));
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
}

TEST_P(VerifiedDownloadTest, AnEncryptedFileIsCheckedAfterItsDecryption) {
    const std::string key = "connection-key-1";
    // The server and page share one key, so the item's bytes travel encrypted.
    useServerWithKey(key);
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, withKey(key)));
    const std::string md5 = serveFile("secret-digest.bin", 2 * kRange + 77);
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right digest" : "wrong digest");
        Json::Value file = encryptedItem("secret-digest.bin", 1048576);
        file["id"] = right ? "secret-right" : "secret-wrong";
        // Thirty-two 'b' characters are well formed but wrong, so only the digest comparison can
        // reject them.
        file["md5"] = right ? md5 : std::string(32, 'b');
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        if (right) {
            ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
            EXPECT_EQ(md5OfFile(localPath(file)), md5);
        } else {
            ASSERT_EQ(end["name"], "down_error") << jsonText(end);
            EXPECT_EQ(end["code"], 21);
        }
    }
}

TEST_P(VerifiedDownloadTest, AnythingButAnMd5IsRefusedAtTheDoor) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    serveFile("door.bin", 1000);
    // Each value is malformed in its own way: a number, an empty string, 31 and 33 characters, a
    // non-hex character, an array and a boolean.
    const Json::Value values[] = {Json::Value(12345), Json::Value(""), Json::Value(std::string(31, 'a')),
                                  Json::Value(std::string(33, 'a')), Json::Value("g" + std::string(31, 'a')),
                                  Json::Value(Json::arrayValue), Json::Value(true)};
    int n = 0;
    for (const Json::Value& value : values) {
        SCOPED_TRACE(jsonText(value));
        Json::Value file = item("door.bin", 1000);
        file["id"] = "door-" + std::to_string(n++);
        file["md5"] = value;
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 14);

        // The same value is also sent in a folder's file list, which must be refused in the same
        // way.
        Json::Value folder = object({{"name", "init_folder"}, {"id", "door-folder-" + std::to_string(n)},
                                     {"nameLoc", "door-folder"}, {"fileUrl", server().url("/folder")}});
        folder["files"].append(object({{"pathRel", "door.bin"}, {"pathSvr", "door.bin"}, {"lenSvr", 1000}, {"md5", value}}));
        page.send(folder);
        // "init_file_cmp" would mean the folder was accepted, so only "down_error" with code 14
        // passes.
        const auto answer = page.waitFor({"init_file_cmp", "down_error"}, folder["id"].asString(), kFrameTimeout);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["name"], "down_error") << jsonText(*answer);
        EXPECT_EQ((*answer)["code"], 14);
    }
    // An empty request log shows that every refusal happened before any request reached the
    // server.
    EXPECT_TRUE(server().fileRequests().empty()) << "a refused item reached the server";
}

}  // namespace

// Every test runs once, against the one program brannix() returns.
INSTANTIATE_TEST_SUITE_P(Brannix, VerifiedDownloadTest, ::testing::Values(brannix()), programName);

}  // namespace integration
