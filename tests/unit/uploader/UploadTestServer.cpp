#include "tests/unit/uploader/UploadTestServer.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"
#include "core/http/WebClient.h"
#include "shell/JsonTool.h"

namespace uploadtest {

namespace {

using namespace std::chrono_literals;

// libcurl's global state, set up once for the test program as the programs do at start.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

std::vector<std::string> serverArgs(const std::string& root, const std::string& key)
{
    std::vector<std::string> args{"--root", root, "--port", "0"};
    if (!key.empty()) args.insert(args.end(), {"--key", key});
    return args;
}

}  // namespace

UploadTestServer::UploadTestServer(const std::string& key)
    : m_process(TEST_SERVER_BIN, serverArgs(m_root.path(), key))
{
    m_port = announcedPort();
}

std::string UploadTestServer::url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<Json::Value> UploadTestServer::blockRequests() const
{
    std::vector<Json::Value> found;
    for (const Json::Value& entry : parseJson(call("GET", "/requests", "")))
        if (entry["method"].asString() == "POST" && entry["target"].asString().rfind("/upload", 0) == 0)
            found.push_back(entry);
    return found;
}

void UploadTestServer::control(const std::string& plan) const
{
    call("POST", "/control", plan);
}

std::string UploadTestServer::call(const std::string& method, const std::string& target, const std::string& body) const
{
    WebClient client;
    client.setMethod(method);
    client.setPostData(body.data(), static_cast<long>(body.size()), 0);
    EXPECT_TRUE(client.request(url(target))) << method << " " << target << ": " << client.getStatus();
    return client.getBody();
}

std::uint16_t UploadTestServer::announcedPort()
{
    const std::regex announced("port=(\\d+)\n");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::smatch match;
    std::string output;
    while (!std::regex_search(output = m_process.output(), match, announced)) {
        if (!m_process.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("test server did not start: " + output);
        std::this_thread::sleep_for(20ms);
    }
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    JsonTool::loadText(text, value);
    return value;
}

std::string fileMd5(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    return Encoder().md5(bytes.data(), static_cast<long>(bytes.size()), false);
}

}  // namespace uploadtest
