#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/support/programs/HttpAnswer.h"
#include "tests/support/programs/JsonText.h"
#include "tests/support/programs/TestServerProcess.h"

namespace integration {

// One running transfer_test_server with a scratch root, and the page's side of talking to it:
// the byte count it holds for an id, its request log, its failure plan.
class TestServer {
public:
    using Answer = testsupport::HttpAnswer;

    // Starts the server on a free port (with --key `key` when it is not empty); throws when it
    // does not report its port.
    explicit TestServer(const std::string& key = {});

    std::uint16_t port() const { return m_server.port(); }
    std::string url(const std::string& path) const;
    // Where the server keeps the upload of `id`.
    std::string storedFile(const std::string& id) const;
    // The directory whose files GET /files/<name> serves.
    const testsupport::ScratchDir& root() const { return m_server.root(); }

    Answer get(const std::string& target) const;
    Answer post(const std::string& target, const std::string& body) const;
    // GET /len: the bytes held contiguously from offset 0 for `id`.
    std::uint64_t heldLength(const std::string& id) const;
    // GET /held: one {"id","pathRel","pathSvr","len"} per id the server holds.
    Json::Value held() const { return m_server.held(); }
    // The POST /upload requests logged since start or the last reset, in arrival order.
    std::vector<Json::Value> blockRequests() const;
    // The GET /files/ requests logged since start or the last reset, in arrival order.
    std::vector<Json::Value> fileRequests() const;
    // The GET /folder requests (a server folder's files) logged since start or the last reset.
    std::vector<Json::Value> folderRequests() const;
    // POST /control with `plan`.
    void control(const Json::Value& plan) const;
    void reset() const;

private:
    // The logged requests of `method` whose target starts with `prefix`.
    std::vector<Json::Value> requests(const std::string& method, const std::string& prefix) const;

    testsupport::TestServerProcess m_server;
};

using testsupport::jsonText;
using testsupport::object;
using testsupport::parseJson;

// The value of header `name` of a logged request, or "<absent>".
std::string requestHeader(const Json::Value& request, const char* name);

}  // namespace integration
