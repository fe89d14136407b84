#include "tests/integration/TestServer.h"

#include <chrono>
#include <stdexcept>

#include "tests/support/programs/TcpSocket.h"

namespace integration {

namespace {

constexpr auto kAnswerTimeout = std::chrono::seconds(10);
// The server closes an HTTP/1.0 connection after its answer; its answers never hold a NUL byte,
// so reading "until a NUL" reads until the close.
const std::string kUntilClosed(1, '\0');

}  // namespace

TestServer::TestServer(const std::string& key) : m_server(key) {}

std::string TestServer::url(const std::string& path) const {
    return m_server.url(path);
}

std::string TestServer::storedFile(const std::string& id) const {
    return m_server.storedFile(id);
}

TestServer::Answer TestServer::get(const std::string& target) const {
    return exchange("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TestServer::Answer TestServer::post(const std::string& target, const std::string& body) const {
    return exchange("POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::uint64_t TestServer::heldLength(const std::string& id) const {
    const Json::Value answer = parseJson(get("/len?id=" + id).body);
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

std::vector<Json::Value> TestServer::requests(const std::string& method, const std::string& prefix) const {
    std::vector<Json::Value> found;
    for (const Json::Value& entry : parseJson(get("/requests").body))
        if (entry["method"] == method && entry["target"].asString().rfind(prefix, 0) == 0)
            found.push_back(entry);
    return found;
}

void TestServer::control(const Json::Value& plan) const {
    if (post("/control", jsonText(plan)).status != 200)
        throw std::runtime_error("the test server refused the plan " + jsonText(plan));
}

void TestServer::reset() const {
    post("/reset", "");
}

TestServer::Answer TestServer::exchange(const std::string& request) const {
    auto socket = testsupport::TcpSocket::connectTo("127.0.0.1", m_server.port());
    if (!socket.valid() || !socket.sendAll(request))
        throw std::runtime_error("cannot reach the test server");
    const std::string raw = socket.readUntil(kUntilClosed, kAnswerTimeout);
    const auto headerEnd = raw.find("\r\n\r\n");
    const auto blank = raw.find(' ');
    if (headerEnd == std::string::npos || blank == std::string::npos)
        throw std::runtime_error("no HTTP answer from the test server");
    return {std::stoi(raw.substr(blank + 1, 3)), raw.substr(headerEnd + 4)};
}

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value value(Json::objectValue);
    for (const auto& [name, member] : members)
        value[name] = member;
    return value;
}

std::string requestHeader(const Json::Value& request, const char* name) {
    return request["headers"].get(name, "<absent>").asString();
}

}  // namespace integration
