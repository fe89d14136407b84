/*
 * These helpers drive one transfer_test_server process. They forward its URL and storage paths,
 * send plain HTTP exchanges to its port, and read its JSON endpoints: /len becomes a byte count
 * and /requests becomes filtered request logs. /control and /reset change how the server behaves
 * for the requests that come after them.
 */
#include "tests/integration/TestServer.h"

#include <stdexcept>

namespace integration {

TestServer::TestServer(const std::string& key) : m_server(key) {}

std::string TestServer::url(const std::string& path) const {
    return m_server.url(path);
}

std::string TestServer::storedFile(const std::string& id) const {
    return m_server.storedFile(id);
}

TestServer::Answer TestServer::get(const std::string& target) const {
    return Answer::exchange(port(), "GET", target);
}

TestServer::Answer TestServer::post(const std::string& target, const std::string& body) const {
    // Every POST carries the JSON content type, including the empty body that reset sends.
    return Answer::exchange(port(), "POST", target, {"Content-Type: application/json"}, body);
}

std::uint64_t TestServer::heldLength(const std::string& id) const {
    const Json::Value answer = parseJson(get("/len?id=" + id).body);
    // An answer that is not an object, or that echoes another id, throws instead of being read as
    // a count.
    if (!answer.isObject() || answer["id"].asString() != id)
        throw std::runtime_error("unexpected /len answer");
    return answer["len"].asUInt64();
}

std::vector<Json::Value> TestServer::blockRequests() const {
    return requests("POST", "/upload");
}

std::vector<Json::Value> TestServer::fileRequests() const {
    return requests("GET", "/files/");
}

std::vector<Json::Value> TestServer::folderRequests() const {
    return requests("GET", "/folder");
}

std::vector<Json::Value> TestServer::requests(const std::string& method, const std::string& prefix) const {
    std::vector<Json::Value> found;
    // The whole log is fetched on each call and its order is kept. rfind(prefix, 0) == 0 is a
    // starts-with test, so "/files/" matches "/files/a.bin".
    for (const Json::Value& entry : parseJson(get("/requests").body))
        if (entry["method"] == method && entry["target"].asString().rfind(prefix, 0) == 0)
            found.push_back(entry);
    return found;
}

void TestServer::control(const Json::Value& plan) const {
    // control throws when the server refuses a plan, while reset ignores the status of its answer.
    if (post("/control", jsonText(plan)).status != 200)
        throw std::runtime_error("the test server refused the plan " + jsonText(plan));
}

void TestServer::reset() const {
    post("/reset", "");
}

std::string requestHeader(const Json::Value& request, const char* name) {
    // The default of get supplies "<absent>" when the logged request has no such header.
    return request["headers"].get(name, "<absent>").asString();
}

}  // namespace integration
