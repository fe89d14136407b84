#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <curl/curl.h>

#include "core/http/ExpectedRange.h"
#include "core/http/SpeedFloor.h"

class HttpHeader;
class ResourceVersion;

// Performs one HTTP GET (http and https only, no redirects) and hands the body to its owner in
// chunks through entRecv as it arrives, never buffering it. The final answer's head is judged
// once it is complete, before a single body byte is handed on: only the body of a 200 or 206
// answer is handed on, and with an expected range only when the head carries exactly the bytes
// asked for (ExpectedRange); otherwise the transfer is aborted at once and, for a wrong range or
// length, the status becomes 500. The owner's stop flag, or its abort(), ends the transfer; a
// transfer below 1 byte/s for 5 s or below its speed floor fails as timed out. One object serves
// one request; a caller that sends one request after the other may lend it a handle that keeps
// its connection open between them (setSession).
class WebDowner {
public:
    // The status a request ends with when the answer's range or length was wrong.
    static constexpr unsigned long kLengthErrorStatus = 500;

    virtual ~WebDowner() = default;

    // Performs the GET; the URL is made URL-safe first when urlEncode is true. True when the
    // transfer ran to its end (also when it ended early: libcurl's partial-file result, a status
    // other than 200 and 206, or a wrong range or length, status 500); false with
    // entError(code) when it failed.
    virtual bool request(const std::string& url, bool urlEncode);
    // Ends the running transfer from its body handler without touching the shared stop flag:
    // for a receiver that cannot keep the body (its disk refused the bytes). The request then
    // fails (libcurl's write error).
    void abort() { m_aborted = true; }

    void setStoped(std::shared_ptr<std::atomic_bool> flag) { m_stoped = std::move(flag); }
    // The request runs on `handle`, the caller's, which outlives it: the handle's options are
    // reset first, and the connection an earlier request on it left open (kept alive by the
    // server) is used again instead of a new one. Without it, the request makes and ends a
    // handle of its own.
    void setSession(CURL* handle) { m_session = handle; }
    // Headers of the next request (sent in name order); not owned, they must outlive request.
    void setHead(HttpHeader* head) { m_headReq = head; }
    // The request asks for bytes [first, last] of an item of `total` bytes: the answer's head
    // must say exactly that (ExpectedRange) or nothing of its body is handed on. Without it any
    // 200 or 206 answer is taken.
    void setExpectedRange(std::int64_t first, std::int64_t last, std::int64_t total)
    {
        m_expected.emplace(first, last, total);
    }
    // The proxy URL (empty: none) and its "user:password" text (empty: none).
    void setProxy(const std::string& url, const std::string& pwd);
    // Receive limit in bytes per second, held on average from the start of the request;
    // 0 means none. A transfer held at its limit never falls below the speed floor: the floor
    // is at most half the limit.
    void setSpeedLimit(int bytesPerSecond) { m_speedLimit = bytesPerSecond; }
    // A transfer slower than `bytesPerSecond` on average over `seconds` seconds fails as timed
    // out (libcurl's code 28); by default 1 KiB/s over the process-wide window (SpeedFloor).
    void setSpeedFloor(std::int64_t bytesPerSecond, int seconds) { m_floor = SpeedFloor(bytesPerSecond, seconds); }
    // The answer must be of this version of the item: the request sends its validator, when one
    // is known, as If-Range, and an answer of another version (another validator, or a whole 200
    // answer to a range asked with If-Range) is not handed on (versionChanged()). The first
    // answer that names a validator sets it.
    void setVersion(std::shared_ptr<ResourceVersion> version) { m_version = std::move(version); }
    // Connect time-out in seconds.
    void setTimeout(int seconds) { m_timeout = seconds; }
    // The request ends as soon as the final answer's head is complete, whatever its status: no
    // byte of the body is fetched, and request returns true with that status (a probe).
    void setHeadOnly() { m_headOnly = true; }

    // The answer's HTTP status, 500 after a wrong range or length, 0 after a failure.
    unsigned long getStatus() const { return m_httpState; }
    // True when the answer's head did not carry the expected range or length.
    bool contentLenError() const { return m_contentLenError; }
    // True when the answer was of another version of the item than setVersion's.
    bool versionChanged() const { return m_versionChanged; }
    // The value of answer header `name` in any letter case, exactly as received after the
    // colon (leading blank included); empty when absent.
    std::string getHead(const std::string& name) const;
    // Fills the answer headers from header text: lines split at CR and LF, names in lower case,
    // values untrimmed, the first occurrence of a name kept, lines without ':' skipped.
    void parseHeads(const std::string& text);
    // All header lines of the final answer, line feeds removed (each line ends with CR).
    const std::string& getHeadRecv() const { return m_headRecv; }

    // One header line exactly as libcurl's header callback hands it over (line end included):
    // a status line starts a new answer, the blank line after a final answer's head judges it.
    void recvHeadLine(const std::string& line);
    // Whether the body is handed on: judges the head first if no blank line ended it yet. True
    // only for a 200 or 206 answer that carries the expected range (when one is set).
    bool takesBody();

    // libcurl's result code when a request fails (42: aborted by the stop flag or a wrong length).
    boost::signals2::signal<void(unsigned short)> entError;
    // One chunk of the answer body.
    boost::signals2::signal<void(const char*, unsigned long)> entRecv;
    // The Content-Length the server announced.
    boost::signals2::signal<void(std::int64_t)> entRecvContentLength;

private:
    CURLcode configure(CURL* curl, const std::string& url, curl_slist* headers);
    bool conclude(CURL* curl, CURLcode result);
    // Decides once, before any body byte is handed on, whether the answer's body is taken.
    void judgeHead();
    bool aborting() const;
    // Whether the judged answer is of the expected version (setVersion).
    bool sameVersion() const;
    // Waits, while the transfer is not aborted, until the body received so far is due at the
    // speed limit.
    void pace(std::size_t bytes);

    static std::size_t recv_head(char* data, std::size_t size, std::size_t n, void* self);
    static std::size_t recv_data(char* data, std::size_t size, std::size_t n, void* self);
    static int xferinfo(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

    std::string m_headRecv;
    HttpHeader* m_headReq = nullptr;
    CURL* m_session = nullptr;
    std::shared_ptr<std::atomic_bool> m_stoped;
    unsigned long m_httpState = 0;
    // The status of the answer whose head is being received.
    unsigned long m_lineStatus = 0;
    std::map<std::string, std::string> m_heads;
    std::optional<ExpectedRange> m_expected;
    std::shared_ptr<ResourceVersion> m_version;
    // The validator sent as If-Range; empty when none was sent.
    std::string m_ifRange;
    std::string m_proxyUrl;
    std::string m_proxyPwd;
    int m_speedLimit = 0;
    SpeedFloor m_floor;
    std::chrono::steady_clock::time_point m_start;
    std::int64_t m_received = 0;
    int m_timeout = 30;
    // The final answer's head was judged; later header lines (trailers) are ignored.
    bool m_headJudged = false;
    // The status was neither 200 nor 206: the body is no item data and is not handed on.
    bool m_statusRefused = false;
    std::atomic_bool m_contentLenError{false};
    std::atomic_bool m_versionChanged{false};
    std::atomic_bool m_aborted{false};
    bool m_headOnly = false;
    // Head-only: the head is complete and the transfer is being ended.
    bool m_headDone = false;
};
