/*
 * Sets groups of libcurl options through the chained setter, which stops at the first failing
 * option and keeps its code. Also maps a refused proxy tunnel to a proxy error and builds the
 * request header list as an owned curl_slist.
 */
#include "core/http/CurlOptions.h"

#include "core/http/HttpHeader.h"
#include "core/http/HttpRequest.h"

namespace {

constexpr long kLowSpeedLimit = 1;
constexpr long kLowSpeedTime = 5;

// Appends one line to the list; false (the list unchanged) when libcurl cannot.
bool appendLine(CurlHeaderList& list, const std::string& line)
{
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head)
        return false;
    // Appending to a non-empty list returns the same head. Releasing first keeps reset from
    // freeing the list it is about to hold again.
    list.release();
    list.reset(head);
    return true;
}

}  // namespace

CurlOptions& CurlOptions::common(const std::string& url)
{
    auto& set = *this;
    set(CURLOPT_URL, url.c_str())(CURLOPT_PROTOCOLS_STR, "http,https")(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L)(CURLOPT_SSL_VERIFYPEER, 1L)(CURLOPT_SSL_VERIFYHOST, 2L);
    return set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit)(CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
}

CurlOptions& CurlOptions::proxy(const std::string& url, const std::string& pwd)
{
    auto& set = *this;
    if (url.empty())
        return set(CURLOPT_PROXY, "");
    const auto proxy = HttpRequest::proxyOptions(url);
    if (!proxy)
        return fail(CURLE_COULDNT_RESOLVE_PROXY);
    // The proxy's answer to CONNECT is not the server's: its headers (a Content-Length of 0, say)
    // must not reach the answer checks.
    set(CURLOPT_PROXY, proxy->host.c_str())(CURLOPT_PROXYPORT, proxy->port)(
        CURLOPT_PROXYTYPE, static_cast<long>(proxy->type))(CURLOPT_HTTPPROXYTUNNEL, 1L)(
        CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!pwd.empty())
        set(CURLOPT_PROXYUSERPWD, pwd.c_str());
    return set;
}

CURLcode CurlOptions::tunnelResult(CURL* curl, CURLcode result)
{
    if (result == CURLE_OK)
        return result;
    long connectCode = 0;
    // A CONNECT code of 0 means no tunnel answer arrived, so the transfer's own error stays.
    if (curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK && connectCode != 0 &&
        (connectCode < 200 || connectCode > 299))
        return CURLE_PROXY;
    return result;
}

CurlOptions& CurlOptions::fail(CURLcode code)
{
    // Only the first failure is kept, as the option setter does.
    if (m_result == CURLE_OK)
        m_result = code;
    return *this;
}

CurlHeaderList CurlOptions::requestHeaders(const HttpHeader* head)
{
    CurlHeaderList list;
    if (head) {
        for (const auto& [name, value] : head->getParams()) {
            if (!appendLine(list, name + ": " + value))
                return nullptr;
        }
    }
    if (!appendLine(list, "Expect: "))
        return nullptr;
    return list;
}
