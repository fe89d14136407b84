// Drives a running brannix the way a page does to download one file: "init" with the output
// folder, 3 parallel blocks of 1 MiB (and the members of CONFIG_JSON, when given), then "down_file"
// under a fresh id (with "md5" MD5, when given), until the final event.
// Prints the seconds from "down_file" to "down_complete"; the file lands at OUTPUT_DIR/out.bin.
// Exit status 1 when the download did not complete.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/Page.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kDownloadTimeout = std::chrono::minutes(10);
constexpr int kParallelBlocks = 3;
constexpr int kBlockSize = 1048576;
// Seconds between saves of the progress to the block database (brannix's default).
constexpr int kSaveSeconds = 60;
const char* const kLocalName = "out.bin";

int fail(const std::string& why) {
    std::fprintf(stderr, "download_driver: %s\n", why.c_str());
    return 1;
}

// An id brannix has not seen in this run, so it never takes an earlier download for this one.
std::string freshId() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return "bench-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

Json::Value initCommand(const std::string& folder, const Json::Value& config) {
    Json::Value init;
    init["name"] = "init";
    init["config"] = config;
    init["config"]["Folder"] = folder;
    init["config"]["ThreadBlock"] = kParallelBlocks;
    init["config"]["FilePart"] = kBlockSize;
    init["config"]["ProcSaveTm"] = kSaveSeconds;
    return init;
}

Json::Value downFileCommand(const std::string& url, const std::string& size) {
    const std::string id = freshId();
    Json::Value down;
    down["name"] = "down_file";
    down["id"] = id;
    down["f_id"] = id;
    down["nameLoc"] = kLocalName;
    down["lenSvr"] = Json::UInt64(std::strtoull(size.c_str(), nullptr, 10));
    down["fileUrl"] = url;
    down["pathSvr"] = url.substr(url.find_last_of('/'));
    return down;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr, "usage: %s BRANNIX_PORT FILE_URL SIZE OUTPUT_DIR [CONFIG_JSON [MD5]]\n", argv[0]);
        return 2;
    }
    const Json::Value config = argc >= 6 ? testsupport::parseJson(argv[5]) : Json::Value(Json::objectValue);
    if (!config.isObject())
        return fail("CONFIG_JSON is not a JSON object");
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (!testsupport::waitUntilListening(port, kStartTimeout))
        return fail("brannix does not listen on " + std::string(argv[1]));
    testsupport::Page page;
    if (!page.open(port))
        return fail("no page connection");

    page.send(initCommand(argv[4], config));
    if (!page.waitFor({"load_complete"}, "", kAnswerTimeout))
        return fail("no load_complete");

    Json::Value down = downFileCommand(argv[2], argv[3]);
    if (argc == 7)
        down["md5"] = argv[6];
    const auto start = std::chrono::steady_clock::now();
    page.send(down);
    const auto end = page.waitFor({"down_complete", "down_error", "down_stoped"}, down["id"].asString(), kDownloadTimeout);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!end || (*end)["name"] != "down_complete")
        return fail("download did not complete: " + (end ? testsupport::jsonText(*end) : std::string("no final event")));
    std::printf("%.4f\n", took.count());
    return 0;
}
