#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <curl/curl.h>

#include "core/http/BodyPieces.h"
#include "core/http/SpeedFloor.h"

class HttpHeader;

// The request and answer state of one HTTP request; subclasses perform the transfer.
// The caller sets the stop flag, method, body, proxy and headers, calls request, and reads
// the status and body afterwards.
class HttpRequest {
public:
    // Where a proxy URL sends the requests.
    struct ProxyOptions {
        std::string host;
        long port = 0;
        curl_proxytype type = CURLPROXY_HTTP;
    };

    virtual ~HttpRequest() = default;
    // The request headers; not owned, they must outlive request.
    virtual void setHead(HttpHeader* head) = 0;
    // True when the transfer succeeded and the answer status is 200.
    virtual bool request(const std::string& url) = 0;
    virtual void stop() = 0;

    // libcurl's error code of a failed transfer.
    boost::signals2::signal<void(unsigned short)> entError;
    // Each time body bytes are handed over: (body bytes sent so far, bytes in this chunk,
    // payload bytes in this chunk).
    boost::signals2::signal<void(std::uint64_t, std::uint64_t, std::uint64_t)> entSend;
    boost::signals2::signal<void(std::uint64_t)> entProcess;

    const std::string& getBody() const { return m_response; }
    std::int32_t getStatus() const { return m_httpState; }
    // Answer headers, the first occurrence of each name.
    const std::map<std::string, std::string>& getHeads() const { return m_heads; }

    // When the shared flag is true no request starts and a running transfer is aborted.
    void setStoped(std::shared_ptr<std::atomic_bool> flag) { m_stoped = std::move(flag); }
    // "POST" (the default), "PUT" or "GET", in any letter case.
    void setMethod(const std::string& m) { m_method = m; }
    // The request body, sent from this buffer without a copy (it must outlive request); its
    // last bizLen bytes count as payload, the bytes before them as overhead.
    void setPostData(const char* buf, long dataLen, long bizLen);
    // The request body in pieces (borrowed ones must outlive request), `bizLen` as above.
    void setPostBody(BodyPieces body, long bizLen);
    // True when the last request failed because its body could not be read (a borrowed file
    // range was no longer backed by its file).
    bool bodyFailed() const { return m_bodyFailed; }
    // The proxy URL (empty: none) and its "user:password" text (empty: none). A proxy URL that
    // cannot be used fails the request; it is never sent without the proxy.
    void setProxy(const std::string& url, const std::string& pwd);
    // A transfer slower than `bytesPerSecond` on average over `seconds` seconds fails as timed
    // out (libcurl's code 28); by default 1 KiB/s over the process-wide window (SpeedFloor).
    void setSpeedFloor(std::int64_t bytesPerSecond, int seconds) { m_floor = SpeedFloor(bytesPerSecond, seconds); }

    // The proxy a URL names: its host, its port (80 when it names none) and the kind given by
    // its scheme, in any letter case: "http", "https", "socket4", "socket4a" or "socket5".
    // Nothing when the URL does not parse, names no host, a port that is not a number in
    // 1..65535, or another scheme.
    static std::optional<ProxyOptions> proxyOptions(const std::string& url);

protected:
    bool stopped() const { return m_stoped && m_stoped->load(); }

    std::int32_t m_httpState = 0;
    std::string m_response;
    std::map<std::string, std::string> m_heads;
    std::shared_ptr<std::atomic_bool> m_stoped;
    std::string m_method = "POST";
    BodyPieces m_body;
    std::int64_t m_bizLen = 0;
    bool m_bodyFailed = false;
    std::string m_proxyUrl;
    std::string m_proxyPwd;
    SpeedFloor m_floor;
};
