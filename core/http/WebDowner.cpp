#include "core/http/WebDowner.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "core/encoding/Encoder.h"
#include "core/http/CurlOptions.h"
#include "core/http/ResourceVersion.h"

namespace {

// libcurl's receive buffer without a speed limit: large chunks keep the per-callback cost low
// on fast links (with a limit, libcurl's default keeps the rate even).
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kMillisecondsPerSecond = 1000;
// The longest single wait of the speed limit, so that a stop is noticed quickly.
constexpr auto kPaceSlice = std::chrono::milliseconds(50);

WebDowner& downer(void* self)
{
    return *static_cast<WebDowner*>(self);
}

// The status code of a status line such as "HTTP/1.1 206 Partial Content", or nothing.
std::optional<unsigned long> statusOf(const std::string& line)
{
    if (!boost::starts_with(line, "HTTP/"))
        return std::nullopt;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return 0;
    unsigned long status = 0;
    std::from_chars(line.data() + blank + 1, line.data() + line.size(), status);
    return status;
}

// The decimal number at the start of text after leading blanks; 0 when there is none.
std::int64_t leadingNumber(const std::string& text)
{
    const std::size_t start = std::min(text.find_first_not_of(" \t"), text.size());
    std::int64_t value = 0;
    std::from_chars(text.data() + start, text.data() + text.size(), value);
    return value;
}

// The first status that is not informational (1xx answers are followed by the final one).
constexpr unsigned long kFirstFinalStatus = 200;

// The statuses whose body is item data.
bool itemStatus(unsigned long status)
{
    return status == 200 || status == 206;
}

}  // namespace

void WebDowner::setProxy(const std::string& url, const std::string& pwd)
{
    m_proxyUrl = url;
    m_proxyPwd = pwd;
}

bool WebDowner::request(const std::string& url, bool urlEncode)
{
    const std::string target = urlEncode ? Encoder(Encoder::UrlForm::KeepEscapes).url_safe_encode(url) : url;
    CurlEasyHandle own;
    if (m_session)
        curl_easy_reset(m_session);
    else
        own.reset(curl_easy_init());
    CURL* const curl = m_session ? m_session : own.get();
    const CurlHeaderList headers = CurlOptions::requestHeaders(m_headReq);
    m_ifRange = m_version ? m_version->validator() : std::string();
    const bool ifRangeAdded = m_ifRange.empty() || (headers && curl_slist_append(headers.get(), ("If-Range: " + m_ifRange).c_str()));
    if (!curl || !headers || !ifRangeAdded) {
        entError(CURLE_OUT_OF_MEMORY);
        return false;
    }
    CURLcode result = configure(curl, target, headers.get());
    m_start = std::chrono::steady_clock::now();
    if (m_speedLimit > 0)
        m_floor.lowerTo(m_speedLimit / 2);
    m_floor.start(m_start);
    if (result == CURLE_OK)
        result = CurlOptions::tunnelResult(curl, curl_easy_perform(curl));
    const bool transferred = conclude(curl, result);
    // The lent handle keeps no pointer to this request's headers or callbacks' object.
    if (m_session)
        curl_easy_reset(m_session);
    return transferred;
}

// A wrong range or length ends as status 500, and a refused status as that status, whatever the
// transfer's result (usually the abort they caused).
bool WebDowner::conclude(CURL* curl, CURLcode result)
{
    parseHeads(m_headRecv);
    if (m_contentLenError) {
        m_httpState = kLengthErrorStatus;
        entError(static_cast<unsigned short>(result));
        return true;
    }
    if (m_statusRefused || m_headDone || m_versionChanged) {
        m_httpState = m_lineStatus;
        return true;
    }
    if (m_floor.fired())
        result = CURLE_OPERATION_TIMEDOUT;
    if (result != CURLE_OK && result != CURLE_PARTIAL_FILE) {
        entError(static_cast<unsigned short>(result));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_httpState = static_cast<unsigned long>(status);
    return true;
}

CURLcode WebDowner::configure(CURL* curl, const std::string& url, curl_slist* headers)
{
    CurlOptions set(curl);
    set.common(url)(CURLOPT_HTTPGET, 1L)(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeout) * kMillisecondsPerSecond);
    set(CURLOPT_HEADERFUNCTION, &WebDowner::recv_head)(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &WebDowner::recv_data)(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L)(CURLOPT_XFERINFOFUNCTION, &WebDowner::xferinfo)(CURLOPT_XFERINFODATA, this);
    if (m_speedLimit > 0)
        set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(m_speedLimit));
    else
        set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_HTTPHEADER, headers);
    set.proxy(m_proxyUrl, m_proxyPwd);
    return set.result();
}

std::string WebDowner::getHead(const std::string& name) const
{
    const auto found = m_heads.find(boost::to_lower_copy(name));
    return found == m_heads.end() ? std::string() : found->second;
}

void WebDowner::parseHeads(const std::string& text)
{
    m_heads.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        m_heads.emplace(boost::to_lower_copy(line.substr(0, colon)), line.substr(colon + 1));
    }
}

// A new status line starts a new answer (after a 100 Continue): only the final answer's
// headers are kept, and its head is judged at the blank line that ends it. Header lines after
// that (the trailers of a chunked body) are ignored.
void WebDowner::recvHeadLine(const std::string& line)
{
    if (m_headJudged)
        return;
    if (const auto status = statusOf(line)) {
        m_lineStatus = *status;
        m_headRecv.clear();
    }
    std::string text = line;
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    if (text.empty() || text == "\r") {
        if (m_lineStatus >= kFirstFinalStatus)
            judgeHead();
        return;
    }
    if (text.back() != '\r')
        text += '\r';
    m_headRecv += text;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && boost::iequals(text.substr(0, colon), "content-length"))
        entRecvContentLength(leadingNumber(text.substr(colon + 1)));
}

// Only a 200 or 206 answer carries item bytes; any other status fails by its code (its body,
// an error page, must not reach the file). With an expected range, the head must carry exactly
// the bytes asked for.
void WebDowner::judgeHead()
{
    m_headJudged = true;
    parseHeads(m_headRecv);
    if (!itemStatus(m_lineStatus))
        m_statusRefused = true;
    else if (!sameVersion())
        m_versionChanged = true;
    else if (m_expected && !m_expected->accepts(m_lineStatus, getHead("content-length"), getHead("content-range")))
        m_contentLenError = true;
    if (m_headOnly)
        m_headDone = true;
}

// A server that honours If-Range answers a changed item whole (200); one that does not still
// names the other version in its validator.
bool WebDowner::sameVersion() const
{
    if (!m_version)
        return true;
    if (!m_ifRange.empty() && m_lineStatus == 200 && m_expected && !m_expected->wholeItem())
        return false;
    return m_version->admit(ResourceVersion::validatorOf(getHead("etag"), getHead("last-modified")));
}

// The head is judged at the blank line that ends it, and at the latest here, before the first
// body byte is handed on.
bool WebDowner::takesBody()
{
    if (!m_headJudged)
        judgeHead();
    return !m_contentLenError && !m_statusRefused && !m_headDone && !m_versionChanged;
}

bool WebDowner::aborting() const
{
    return m_contentLenError || m_statusRefused || m_headDone || m_versionChanged || m_aborted || (m_stoped && m_stoped->load());
}

// libcurl's own limit lets through in one burst whatever already waits in the socket, so a
// block of a few megabytes on a fast link would not be limited at all: the body is paced here.
void WebDowner::pace(std::size_t bytes)
{
    if (m_speedLimit <= 0)
        return;
    m_received += static_cast<std::int64_t>(bytes);
    const auto due = m_start + std::chrono::microseconds(m_received * 1000000 / m_speedLimit);
    for (auto now = std::chrono::steady_clock::now(); now < due && !aborting(); now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, kPaceSlice));
}

std::size_t WebDowner::recv_head(char* data, std::size_t size, std::size_t n, void* self)
{
    try {
        downer(self).recvHeadLine(std::string(data, size * n));
        return size * n;
    } catch (...) {
        return 0;
    }
}

std::size_t WebDowner::recv_data(char* data, std::size_t size, std::size_t n, void* self)
{
    try {
        WebDowner& client = downer(self);
        if (!client.takesBody())
            return 0;
        client.entRecv(data, static_cast<unsigned long>(size * n));
        if (client.m_aborted)
            return 0;
        client.pace(size * n);
        return size * n;
    } catch (...) {
        return 0;
    }
}

// Aborts when the stop flag is set, the head was refused or the transfer fell below its floor.
int WebDowner::xferinfo(void* self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow)
{
    WebDowner& client = downer(self);
    return client.aborting() || client.m_floor.tooSlow(dlNow + ulNow, SpeedFloor::Clock::now()) ? 1 : 0;
}
