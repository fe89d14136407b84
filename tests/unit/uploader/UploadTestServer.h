#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/support/programs/TestServerProcess.h"

namespace uploadtest {

// One running transfer_test_server on a free loopback port with its own storage directory.
class UploadTestServer {
public:
    // With a non-empty `key` the server checks tokens and decrypts encrypted blocks.
    explicit UploadTestServer(const std::string& key = {});

    std::string url(const std::string& target) const;
    // Where the server keeps the upload of `id`.
    std::string storedFile(const std::string& id) const { return m_server.storedFile(id); }
    // The POST /upload requests received so far, in arrival order.
    std::vector<Json::Value> blockRequests() const;
    // POST /control with `plan`.
    void control(const std::string& plan) const;

private:
    std::string call(const std::string& method, const std::string& target, const std::string& body) const;

    testsupport::TestServerProcess m_server;
};

// Parses a JSON text; null when it is not JSON.
Json::Value parseJson(const std::string& text);
// The lower-case MD5 of a whole file.
std::string fileMd5(const std::string& path);

}  // namespace uploadtest
