/*
 * Drives a test HTTP server process through its own endpoints. A gtest global environment
 * initialises libcurl once for the whole test program. url() maps targets onto the server, and
 * every query goes through call(), which sends one request with WebClient and returns the body.
 * blockRequests() filters the server's request log down to upload POSTs; parseJson and fileMd5 are
 * helpers the upload tests compare results with.
 */
#include "tests/unit/uploader/UploadTestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"
#include "core/http/WebClient.h"
#include "engine/command/JsonTool.h"

namespace uploadtest {

namespace {

// libcurl's global state, set up once for the test program as the programs do at start.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// Registering during static initialisation adds the environment before any test runs; gtest takes
// ownership of the new object.
[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

UploadTestServer::UploadTestServer(const std::string& key) : m_server(key) {}

std::string UploadTestServer::url(const std::string& target) const
{
    return m_server.url(target);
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
    // A failed request is a non-fatal failure naming method, target and status, and whatever body
    // there is is still returned.
    EXPECT_TRUE(client.request(url(target))) << method << " " << target << ": " << client.getStatus();
    return client.getBody();
}

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    // No check is made here; the header promises null when the text is not JSON.
    JsonTool::loadText(text, value);
    return value;
}

std::string fileMd5(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    return Encoder().md5(bytes.data(), static_cast<long>(bytes.size()), false);
}

}  // namespace uploadtest
