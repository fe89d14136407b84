/*
 * Holds the request-side setters of HttpRequest and turns a proxy URL into a host, a port and a
 * proxy kind. Both body setters end in setPostBody, which keeps the pieces and the payload length
 * for the transfer that subclasses perform.
 */
#include "core/http/HttpRequest.h"

#include <algorithm>
#include <cctype>

#include <boost/algorithm/string/predicate.hpp>

#include "core/util/LUrlParser.h"

namespace {

constexpr long kDefaultProxyPort = 80;

// The proxy kind a scheme names; nothing for a scheme that names none.
std::optional<curl_proxytype> proxyType(const std::string& scheme)
{
    // Schemes are compared ignoring letter case and must be spelled exactly as below, for example
    // "socket5".
    if (boost::iequals(scheme, "http"))
        return CURLPROXY_HTTP;
    if (boost::iequals(scheme, "https"))
        return CURLPROXY_HTTPS;
    if (boost::iequals(scheme, "socket4"))
        return CURLPROXY_SOCKS4;
    if (boost::iequals(scheme, "socket4a"))
        return CURLPROXY_SOCKS4A;
    if (boost::iequals(scheme, "socket5"))
        return CURLPROXY_SOCKS5;
    return std::nullopt;
}

bool allDigits(const std::string& text)
{
    // Going through unsigned char keeps bytes above 127 from reaching isdigit as negative values.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

void HttpRequest::setPostData(const char* buf, long dataLen, long bizLen)
{
    BodyPieces body;
    // The buffer is borrowed, not copied, so it must outlive the request.
    body.addBorrowed(buf, static_cast<std::size_t>(dataLen));
    setPostBody(std::move(body), bizLen);
}

void HttpRequest::setPostBody(BodyPieces body, long bizLen)
{
    m_body = std::move(body);
    m_bizLen = bizLen;
}

void HttpRequest::setProxy(const std::string& url, const std::string& pwd)
{
    m_proxyUrl = url;
    m_proxyPwd = pwd;
}

std::optional<HttpRequest::ProxyOptions> HttpRequest::proxyOptions(const std::string& url)
{
    const auto parsed = LUrlParser::clParseURL::ParseURL(url);
    const auto type = proxyType(parsed.m_Scheme);
    // The scheme is checked whatever the parse gave, so an unknown scheme fails even when the URL
    // itself is valid.
    if (!parsed.IsValid() || parsed.m_Host.empty() || !type)
        return std::nullopt;
    ProxyOptions options;
    options.host = parsed.m_Host;
    options.type = *type;
    if (parsed.m_Port.empty()) {
        // A URL without a port gets port 80 whatever its kind, SOCKS included.
        options.port = kDefaultProxyPort;
        return options;
    }
    int port = 0;
    // allDigits refuses a sign or any other character before GetPort converts the text; a port
    // that GetPort rejects also makes the whole URL unusable.
    if (!allDigits(parsed.m_Port) || !parsed.GetPort(&port))
        return std::nullopt;
    options.port = port;
    return options;
}
