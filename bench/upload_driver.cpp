// Drives a running quorel the way a page does to upload one file: "init" with the block URL (and
// the members of CONFIG_JSON, when given), "add_file", "post_file" from byte 0, until the final
// event. Prints "<id> <seconds>", the time from "post_file" to "post_complete". Exit status 1
// when the upload did not complete.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Page.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kUploadTimeout = std::chrono::minutes(10);

int fail(const std::string& why) {
    std::fprintf(stderr, "upload_driver: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s QUOREL_PORT BLOCK_URL FILE [CONFIG_JSON]\n", argv[0]);
        return 2;
    }
    Json::Value config = argc == 5 ? testsupport::parseJson(argv[4]) : Json::Value(Json::objectValue);
    if (!config.isObject())
        return fail("CONFIG_JSON is not a JSON object");
    config["UrlPost"] = argv[2];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (!testsupport::waitUntilListening(port, kStartTimeout))
        return fail("quorel does not listen on " + std::string(argv[1]));
    testsupport::Page page;
    if (!page.open(port))
        return fail("no page connection");

    Json::Value init;
    init["name"] = "init";
    init["config"] = config;
    page.send(init);
    if (!page.waitFor({"load_complete"}, "", kAnswerTimeout))
        return fail("no load_complete");

    Json::Value add;
    add["name"] = "add_file";
    add["pathLoc"] = argv[3];
    page.send(add);
    const auto answer = page.waitFor({"open_files"}, "", kAnswerTimeout);
    if (!answer || (*answer)["files"].size() != 1)
        return fail("add_file gave no record");

    Json::Value post = (*answer)["files"][0];
    post["name"] = "post_file";
    post["pathSvr"] = "/bench";
    post["lenSvr"] = 0;
    const auto start = std::chrono::steady_clock::now();
    page.send(post);
    const auto end = page.waitFor({"post_complete", "post_error", "post_stoped"}, post["id"].asString(), kUploadTimeout);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!end || (*end)["name"] != "post_complete")
        return fail("upload did not complete: " + (end ? testsupport::jsonText(*end) : std::string("no final event")));
    std::printf("%s %.4f\n", post["id"].asCString(), took.count());
    return 0;
}
