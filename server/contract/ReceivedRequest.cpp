/*
 * Holds a request's method, target, headers and body, and answers lookups on them. Headers are
 * matched case-insensitively and the first match wins. Query parameters are decoded from the
 * target on each call, and the body is parsed as JSON only when asked. A body can be counted
 * without being kept.
 */
#include "server/contract/ReceivedRequest.h"

#include <memory>

#include <boost/algorithm/string/predicate.hpp>

namespace contract {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

ReceivedRequest::ReceivedRequest(std::string method, std::string target, Headers headers)
    : m_method(std::move(method)), m_target(std::move(target)), m_headers(std::move(headers)) {}

void ReceivedRequest::setOrigin(unsigned version, std::uint64_t connection) {
    m_version = version;
    m_connection = connection;
}

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : m_headers)
        if (boost::algorithm::iequals(key, name))
            return value;
    return std::nullopt;
}

std::string ReceivedRequest::path() const {
    // With no '?', find returns npos and the whole target is the path.
    return m_target.substr(0, m_target.find('?'));
}

std::optional<std::string> ReceivedRequest::query(const std::string& name) const {
    const auto mark = m_target.find('?');
    if (mark == std::string::npos)
        return std::nullopt;
    std::size_t start = mark + 1;
    // Using `<=` also visits an empty pair after a trailing '&'. Names are compared after
    // decoding, and the first match wins.
    while (start <= m_target.size()) {
        std::size_t end = m_target.find('&', start);
        if (end == std::string::npos)
            end = m_target.size();
        const std::string pair = m_target.substr(start, end - start);
        const auto equals = pair.find('=');
        if (urlDecode(pair.substr(0, equals)) == name)
            return equals == std::string::npos ? std::string() : urlDecode(pair.substr(equals + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Json::Value> ReceivedRequest::jsonBody() const {
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> parser(Json::CharReaderBuilder().newCharReader());
    if (!parser->parse(m_body.data(), m_body.data() + m_body.size(), &value, &errors))
        return std::nullopt;
    return value;
}

void ReceivedRequest::appendBody(const char* data, std::size_t size, bool keep) {
    // With keep false only the length grows, so bodyLength counts every byte received even when
    // the text is not stored.
    if (keep)
        m_body.append(data, size);
    m_bodyLength += size;
}

std::string urlDecode(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            plain += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            plain += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            plain += c;
        }
    }
    return plain;
}

}  // namespace contract
