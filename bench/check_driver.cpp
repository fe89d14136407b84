// Drives a running quorel the way a page does that hashes every file a user selected: sends one
// "check_file" per line of LIST (md5sum output: "<md5>  <path>") at once, then waits until every
// file has its final event. Prints "<seconds> <complete> <digest mismatches> <other ends>", the
// time from the first command to the last final event. Exit status 1 unless every file ended
// with "md5_complete" carrying md5sum's digest.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/json.h>

#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/Loopback.h"
#include "tests/support/programs/Page.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
// The longest wait for the next final event once all commands went out.
constexpr auto kEndTimeout = std::chrono::minutes(2);

struct Expected {
    std::string path;
    std::string md5;
};

int fail(const std::string& why) {
    std::fprintf(stderr, "check_driver: %s\n", why.c_str());
    return 1;
}

std::vector<Expected> readList(const std::string& list) {
    std::vector<Expected> files;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 34)
            files.push_back({line.substr(34), line.substr(0, 32)});
    return files;
}

std::string idOf(std::size_t index) {
    char id[33];
    std::snprintf(id, sizeof id, "%032zx", index + 1);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s QUOREL_PORT LIST\n", argv[0]);
        return 2;
    }
    const std::vector<Expected> files = readList(argv[2]);
    if (files.empty())
        return fail(std::string("no files listed in ") + argv[2]);
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (!testsupport::waitUntilListening(port, kStartTimeout))
        return fail("quorel does not listen on " + std::string(argv[1]));
    testsupport::Page page;
    if (!page.open(port))
        return fail("no page connection");
    // An empty "config" is ignored: name one member with its default.
    page.send(testsupport::object({{"name", "init"}, {"config", testsupport::object({{"FileFilter", "*"}})}}));
    if (!page.waitFor({"load_complete"}, "", kAnswerTimeout))
        return fail("no load_complete");

    std::unordered_map<std::string, std::size_t> indexOf;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
        indexOf[idOf(i)] = i;
        page.send(testsupport::object({{"name", "check_file"}, {"id", idOf(i)}, {"pathLoc", files[i].path}}));
    }
    std::size_t ended = 0, complete = 0, mismatched = 0, other = 0;
    while (ended < files.size()) {
        const auto end = page.waitFor({"md5_complete", "md5_error", "post_error", "post_stoped"}, "", kEndTimeout);
        if (!end)
            return fail("only " + std::to_string(ended) + " of " + std::to_string(files.size()) + " files ended");
        const auto found = indexOf.find((*end)["id"].asString());
        if (found == indexOf.end())
            continue;
        ++ended;
        if ((*end)["name"] != "md5_complete") {
            ++other;
            std::fprintf(stderr, "check_driver: %s\n", testsupport::jsonText(*end).c_str());
        } else if ((*end)["md5"].asString() != files[found->second].md5) {
            ++mismatched;
        } else {
            ++complete;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f %zu %zu %zu\n", took.count(), complete, mismatched, other);
    return complete == files.size() ? 0 : 1;
}
