#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

class HttpHeader;

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListCleanup>;

// Sets the options of one libcurl easy handle one after the other until one fails, and keeps
// that failure; also sets the groups of options every HTTP client of the project shares.
class CurlOptions {
public:
    explicit CurlOptions(CURL* curl) : m_curl(curl) {}

    template <typename T>
    CurlOptions& operator()(CURLoption option, T value)
    {
        if (m_result == CURLE_OK)
            m_result = curl_easy_setopt(m_curl, option, value);
        return *this;
    }

    CURLcode result() const { return m_result; }

    // The URL, http and https only (also for redirects), verified TLS peers and host names, no
    // signals (transfers run on many threads), and a failure below 1 byte/s for 5 seconds.
    CurlOptions& common(const std::string& url);
    // The proxy of a proxy URL and its "user:password" (empty: none). A proxy URL that cannot be
    // used (HttpRequest::proxyOptions) fails with libcurl's code for an unusable proxy, so the
    // request is never sent without it. Without a proxy URL the empty proxy keeps libcurl from
    // taking one from the environment: the configuration comes from the page only.
    CurlOptions& proxy(const std::string& url, const std::string& pwd);
    // The result of a transfer over `curl` that failed with `result`: a proxy that refused the
    // tunnel (a CONNECT answer other than 2xx, such as 407 for a wrong password) failed its
    // handshake like a SOCKS proxy that refused its user, and both end as libcurl's proxy
    // handshake error; any other result stays.
    static CURLcode tunnelResult(CURL* curl, CURLcode result);
    // Keeps `code` as the result unless an earlier option already failed.
    CurlOptions& fail(CURLcode code);

    // "name: value" for every request header in the list's order, then an empty Expect header,
    // which keeps libcurl from waiting for 100-continue. Empty when libcurl cannot allocate.
    static CurlHeaderList requestHeaders(const HttpHeader* head);

private:
    CURL* m_curl;
    CURLcode m_result = CURLE_OK;
};
