// Drives a running quorel the way a page does that uploads a whole folder: "add_folder", then
// the stages named in STAGES ("scan", "check", "post", comma-separated, in that order), each
// until its final event. CONFIG is the "init" configuration as JSON text. Prints one line per
// stage: "<stage> <seconds> <final event name> <files>", the time from the stage's command to
// its final event arrived (the driver's own parsing of a large event is not counted). Exit status
// 1 unless every stage ended as it should, its event listing (when it lists files) as many files
// as it counts.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/Page.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kStageTimeout = std::chrono::minutes(20);

struct Stage {
    const char* name;
    const char* command;
    const char* success;
};

const Stage kStages[] = {
    {"scan", "scan_folder", "scan_complete"},
    {"check", "check_folder", "md5_complete"},
    {"post", "post_folder", "post_complete"},
};

int fail(const std::string& why) {
    std::fprintf(stderr, "folder_driver: %s\n", why.c_str());
    return 1;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

const Stage* stageNamed(const std::string& name) {
    for (const Stage& stage : kStages)
        if (name == stage.name)
            return &stage;
    return nullptr;
}

// The number of files an event reports, when it reports one.
int filesOf(const Json::Value& event) {
    if (event.isMember("filesCount"))
        return event["filesCount"].asInt();
    if (event.isMember("data"))
        return event["data"]["filesCount"].asInt();
    return event.get("completes", -1).asInt();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s QUOREL_PORT FOLDER STAGES CONFIG_JSON\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const Json::Value config = testsupport::parseJson(argv[4]);
    if (!config.isObject())
        return fail("CONFIG is not a JSON object");
    if (!testsupport::waitUntilListening(port, kStartTimeout))
        return fail("quorel does not listen on " + std::string(argv[1]));
    testsupport::Page page;
    if (!page.open(port))
        return fail("no page connection");
    page.send(testsupport::object({{"name", "init"}, {"config", config}}));
    if (!page.waitFor({"load_complete"}, "", kAnswerTimeout))
        return fail("no load_complete");
    page.send(testsupport::object({{"name", "add_folder"}, {"pathLoc", argv[2]}}));
    const auto added = page.waitFor({"open_folders"}, "", kAnswerTimeout);
    if (!added)
        return fail("no open_folders");
    const Json::Value record = (*added)["folders"][0];
    const std::string id = record["id"].asString();

    for (const std::string& name : split(argv[3])) {
        const Stage* stage = stageNamed(name);
        if (!stage)
            return fail("unknown stage " + name);
        const auto start = std::chrono::steady_clock::now();
        page.send(testsupport::object({{"name", stage->command}, {"id", id}, {"pathLoc", record["pathLoc"]}}));
        const auto end = page.waitFor({stage->success, "post_error", "md5_error", "post_stoped"}, id, kStageTimeout);
        if (!end)
            return fail(std::string("no final event of ") + name);
        const std::chrono::duration<double> took = page.lastArrival() - start;
        std::printf("%s %.3f %s %d\n", name.c_str(), took.count(), (*end)["name"].asCString(), filesOf(*end));
        std::fflush(stdout);
        if ((*end)["name"] != stage->success)
            return fail(testsupport::jsonText(*end).substr(0, 400));
        if ((*end).isMember("files") && static_cast<int>((*end)["files"].size()) != filesOf(*end))
            return fail(std::string("the files listed by ") + stage->success + " are not the files it counts");
    }
    return 0;
}
