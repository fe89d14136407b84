// Drives a running brannix the way a page does to download a list of bare URLs as one folder:
// "init" with the output folder, "ThreadChild" 3 files at once (one block of 1 MiB each at a
// time), "ThreadQuery" 5 probes at once, then "down_json" of a folder "list" holding one file per
// line of URL_LIST (no names, no sizes: each is probed), until the final event. Prints the seconds
// from "down_json" to "down_complete"; the files land in OUTPUT_DIR/list. Exit status 1 when the
// folder did not complete.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <json/json.h>

#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/Page.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kDownloadTimeout = std::chrono::minutes(20);
constexpr int kFilesAtOnce = 3;
constexpr int kProbesAtOnce = 5;
constexpr int kBlockSize = 1048576;
constexpr int kSaveSeconds = 60;

int fail(const std::string& why) {
    std::fprintf(stderr, "url_list_driver: %s\n", why.c_str());
    return 1;
}

Json::Value initCommand(const std::string& folder) {
    Json::Value init;
    init["name"] = "init";
    init["config"]["Folder"] = folder;
    init["config"]["ThreadChild"] = kFilesAtOnce;
    init["config"]["ThreadBlock"] = 1;
    init["config"]["ThreadQuery"] = kProbesAtOnce;
    init["config"]["FilePart"] = kBlockSize;
    init["config"]["ProcSaveTm"] = kSaveSeconds;
    return init;
}

// "down_json" of a folder "list" with one file per non-empty line of `list`; nothing when the
// file cannot be read.
bool downJsonCommand(const std::string& list, Json::Value& down) {
    std::ifstream in(list);
    if (!in) return false;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    down["name"] = "down_json";
    down["id"] = "bench-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    down["nameLoc"] = "list";
    down["files"] = Json::Value(Json::arrayValue);
    std::string url;
    while (std::getline(in, url)) {
        if (url.empty()) continue;
        Json::Value file;
        file["fileUrl"] = url;
        down["files"].append(file);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BRANNIX_PORT URL_LIST OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    Json::Value down;
    if (!downJsonCommand(argv[2], down))
        return fail(std::string("cannot read ") + argv[2]);
    if (!testsupport::waitUntilListening(port, kStartTimeout))
        return fail("brannix does not listen on " + std::string(argv[1]));
    testsupport::Page page;
    if (!page.open(port))
        return fail("no page connection");

    page.send(initCommand(argv[3]));
    if (!page.waitFor({"load_complete"}, "", kAnswerTimeout))
        return fail("no load_complete");

    const auto start = std::chrono::steady_clock::now();
    page.send(down);
    const auto end = page.waitFor({"down_complete", "down_error", "down_stoped"}, down["id"].asString(), kDownloadTimeout);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!end || (*end)["name"] != "down_complete")
        return fail("the folder did not complete: " + (end ? testsupport::jsonText(*end) : std::string("no final event")));
    std::printf("%.4f\n", took.count());
    return 0;
}
