#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

namespace contract {

// One HTTP request as the server read it: method, target, headers in arrival order and the body
// (kept only when the endpoint needs it; its length is always counted).
class ReceivedRequest {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    ReceivedRequest(std::string method, std::string target, Headers headers);

    // Where the request came from: its HTTP version (10 or 11) and the number of the connection
    // it arrived on (accepted connections are counted from 1 since the server started).
    void setOrigin(unsigned version, std::uint64_t connection);
    unsigned version() const { return m_version; }
    std::uint64_t connection() const { return m_connection; }

    const std::string& method() const { return m_method; }
    const std::string& target() const { return m_target; }
    const Headers& headers() const { return m_headers; }
    // The value of header `name`, matched without regard to letter case.
    std::optional<std::string> header(const std::string& name) const;
    // The target without its query.
    std::string path() const;
    // The url-decoded value of query parameter `name`, or nothing.
    std::optional<std::string> query(const std::string& name) const;

    const std::string& body() const { return m_body; }
    // The body parsed as JSON; nothing when it is not JSON.
    std::optional<Json::Value> jsonBody() const;
    std::uint64_t bodyLength() const { return m_bodyLength; }
    void appendBody(const char* data, std::size_t size, bool keep);

private:
    std::string m_method;
    std::string m_target;
    Headers m_headers;
    std::string m_body;
    std::uint64_t m_bodyLength = 0;
    unsigned m_version = 11;
    std::uint64_t m_connection = 0;
};

// Decodes %XX escapes and '+' (as a blank) of a url-encoded text.
std::string urlDecode(const std::string& text);

}  // namespace contract
