#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>
#include <curl/curl.h>

class HttpHeader;

// Performs one HTTP GET (http and https only, no redirects) and hands the body to its owner in
// chunks through entRecv as it arrives, never buffering it. A 200 or 206 answer whose
// Content-Length differs from the expected length is cut off: its body is discarded, the
// transfer aborted and the status becomes 500. The owner's stop flag aborts the transfer.
// One object serves one request.
class WebDowner {
public:
    // The status a request ends with when the answer's length was wrong.
    static constexpr unsigned long kLengthErrorStatus = 500;

    virtual ~WebDowner() = default;

    // Performs the GET; the URL is made URL-safe first when urlEncode is true. True when the
    // transfer ran to its end (also when it ended early: libcurl's partial-file result, or a
    // wrong length, status 500); false with entError(code) when it failed.
    virtual bool request(const std::string& url, bool urlEncode);
    // Does nothing: a running transfer stops through the shared stop flag.
    virtual void stop() {}

    void setStoped(std::shared_ptr<std::atomic_bool> flag) { m_stoped = std::move(flag); }
    // Headers of the next request (sent in name order); not owned, they must outlive request.
    void setHead(HttpHeader* head) { m_headReq = head; }
    // Body bytes expected; 0 accepts any length.
    void setContentLenReq(std::int64_t len) { m_contentLenReq = len; }
    // The proxy URL (empty: none) and its "user:password" text (empty: none).
    void setProxy(const std::string& url, const std::string& pwd);
    // Receive limit in bytes per second, held on average from the start of the request;
    // 0 means none.
    void setSpeedLimit(int bytesPerSecond) { m_speedLimit = bytesPerSecond; }
    // Connect time-out in seconds.
    void setTimeout(int seconds) { m_timeout = seconds; }

    // The answer's HTTP status, 500 after a wrong length, 0 after a failure.
    unsigned long getStatus() const { return m_httpState; }
    bool contentLenError() const { return m_contentLenError; }
    // The value of answer header `name` in any letter case, exactly as received after the
    // colon (leading blank included); empty when absent.
    std::string getHead(const std::string& name) const;
    // True when the answer's Content-Range ("bytes first-last/total") starts at `first`.
    bool contentRangeStartsAt(std::int64_t first) const;
    // Fills the answer headers from header text: lines split at CR and LF, names in lower case,
    // values untrimmed, the first occurrence of a name kept, lines without ':' skipped.
    void parseHeads(const std::string& text);
    // All header lines of the final answer, line feeds removed (each line ends with CR).
    const std::string& getHeadRecv() const { return m_headRecv; }

    // libcurl's result code when a request fails (42: aborted by the stop flag or a wrong length).
    boost::signals2::signal<void(unsigned short)> entError;
    // One chunk of the answer body.
    boost::signals2::signal<void(const char*, unsigned long)> entRecv;
    // The Content-Length the server announced.
    boost::signals2::signal<void(std::int64_t)> entRecvContentLength;

private:
    CURLcode configure(CURL* curl, const std::string& url, curl_slist* headers);
    bool conclude(CURL* curl, CURLcode result);
    void recvHeadLine(const std::string& line);
    void checkContentLength(const std::string& value);
    bool aborting() const;
    // Waits, while the transfer is not aborted, until the body received so far is due at the
    // speed limit.
    void pace(std::size_t bytes);

    static std::size_t recv_head(char* data, std::size_t size, std::size_t n, void* self);
    static std::size_t recv_data(char* data, std::size_t size, std::size_t n, void* self);
    static int xferinfo(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

    std::string m_headRecv;
    HttpHeader* m_headReq = nullptr;
    std::shared_ptr<std::atomic_bool> m_stoped;
    unsigned long m_httpState = 0;
    // The status line of the answer being received, for the length check.
    unsigned long m_lineStatus = 0;
    std::map<std::string, std::string> m_heads;
    std::int64_t m_contentLenReq = 0;
    std::string m_proxyUrl;
    std::string m_proxyPwd;
    int m_speedLimit = 0;
    std::chrono::steady_clock::time_point m_start;
    std::int64_t m_received = 0;
    int m_timeout = 30;
    std::atomic_bool m_contentLenError{false};
};
