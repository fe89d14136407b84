#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <curl/curl.h>

#include "core/http/CurlOptions.h"
#include "core/http/HttpRequest.h"

// Sends prepared HTTP requests with libcurl's easy interface (HTTP 1.0, http and https only, one
// connection per request unless kept alive) and collects the answer. One easy handle serves all
// requests of a client, reset before each. The body goes to libcurl straight from the caller's
// pieces; entSend reports every chunk, counting the form's overhead bytes as sent before the
// payload. A transfer fails when the stop flag is set, and as timed out when it stays below
// 1 byte/s for 5 seconds or below its speed floor (1 KiB/s over 60 s by default).
class WebClient : public HttpRequest {
public:
    void setHead(HttpHeader* head) override { m_headReq = head; }
    bool request(const std::string& url) override;
    // Does nothing: a running transfer stops through the shared stop flag.
    void stop() override {}

    // The HTTP authentication type (empty: none; "ntlm" in any letter case: NTLM alone;
    // anything else: every scheme libcurl offers) and its credentials.
    void setAuth(const std::string& type, const std::string& name, const std::string& pass);
    // True: HTTP/1.1, and the connection stays open for the client's next request to the same
    // server. False (the default): HTTP/1.0.
    void setKeepAlive(bool keep) { m_keepAlive = keep; }

    // request in two halves, for a caller that drives the transfer itself (a libcurl multi
    // handle): begin prepares the client's easy handle and returns it (nullptr when stopped or
    // when it cannot be set up, reported through entError); finish takes the transfer's result
    // and returns what request would.
    CURL* begin(const std::string& url);
    bool finish(CURLcode transferResult);

    // Adds one received header line to heads: a line holding ':' is cut at its trailing CR LF
    // and split at every ':'; the first part is the name, the second without surrounding blanks
    // the value. A name already present keeps its first value; other lines are skipped.
    static void addHeadLine(std::map<std::string, std::string>& heads, const std::string& line);

private:
    CURLcode configure(CURL* curl, const std::string& url, curl_slist* headers);

    std::size_t readBody(char* buffer, std::size_t room);
    int seekBody(curl_off_t offset, int origin);

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t nitems, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static std::size_t onWrite(char* data, std::size_t size, std::size_t nmemb, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t nitems, void* self);
    static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

    std::int64_t m_sendTotal = 0;
    // Payload counter: starts at minus the overhead bytes, so it turns positive with the payload.
    std::int64_t m_sendBizTotal = 0;
    std::string m_auth;
    std::string m_authName;
    std::string m_authPass;
    bool m_keepAlive = false;
    HttpHeader* m_headReq = nullptr;
    // The request headers as libcurl reads them, kept until the next request (and past the
    // handle, which is cleaned up first).
    CurlHeaderList m_headerList;
    CurlEasyHandle m_curl;
};
