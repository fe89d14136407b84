/*
 * Drives one libcurl easy handle per client in three steps: begin, the transfer and finish. begin
 * resets the counters and the handle and applies the options. During the transfer libcurl calls
 * the static callbacks, which get this client back from libcurl's void pointer; they stream the
 * body out, collect the answer and its headers, and watch the stop flag and speed floor. finish
 * turns the transfer's result and status into request's answer, and request runs both halves
 * around curl_easy_perform.
 */
#include "core/http/WebClient.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "core/http/CurlOptions.h"

namespace {

// libcurl's upload buffer: large enough to keep the per-callback cost low, small enough to stay
// in the processor's cache between our copy into it and the kernel's copy out of it.
constexpr long kUploadBufferSize = 128 * 1024;

// Other methods set nothing here and keep libcurl's default after the reset. The size is the whole
// body, overhead included, so libcurl knows the length before it reads any of it.
void setMethodOptions(CurlOptions& set, const std::string& method, std::int64_t contentLen)
{
    if (boost::iequals(method, "POST"))
        set(CURLOPT_POST, 1L)(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(contentLen));
    else if (boost::iequals(method, "PUT"))
        set(CURLOPT_UPLOAD, 1L)(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(contentLen));
    else if (boost::iequals(method, "GET"))
        set(CURLOPT_HTTPGET, 1L);
}

void setAuthOptions(CurlOptions& set, const std::string& type, const std::string& name, const std::string& pass)
{
    if (type.empty())
        return;
    const unsigned long schemes = boost::iequals(type, "ntlm") ? CURLAUTH_NTLM : CURLAUTH_ANY;
    // libcurl copies string options, so the local userPwd may end with this call.
    const std::string userPwd = name + ":" + pass;
    set(CURLOPT_HTTPAUTH, static_cast<long>(schemes))(CURLOPT_USERPWD, userPwd.c_str());
}

WebClient& client(void* self)
{
    return *static_cast<WebClient*>(self);
}

}  // namespace

void WebClient::setAuth(const std::string& type, const std::string& name, const std::string& pass)
{
    m_auth = type;
    m_authName = name;
    m_authPass = pass;
}

bool WebClient::request(const std::string& url)
{
    CURL* curl = begin(url);
    return curl && finish(curl_easy_perform(curl));
}

CURL* WebClient::begin(const std::string& url)
{
    if (stopped())
        return nullptr;
    m_sendTotal = 0;
    // The payload counter starts at minus the overhead: a 1000-byte body carrying 800 payload
    // bytes starts it at -200.
    m_sendBizTotal = m_bizLen - m_body.size();
    m_httpState = 0;
    m_bodyFailed = false;
    m_response.clear();
    m_heads.clear();

    // curl_easy_reset clears the previous request's options but keeps the handle and its open
    // connections, which the keep-alive setting relies on.
    if (m_curl)
        curl_easy_reset(m_curl.get());
    else
        m_curl.reset(curl_easy_init());
    if (!m_curl)
        return nullptr;
    // The list is kept in a member because, with begin and finish split, libcurl reads it after
    // begin returns.
    m_headerList = CurlOptions::requestHeaders(m_headReq);
    if (!m_headerList)
        return nullptr;
    const CURLcode configured = configure(m_curl.get(), url, m_headerList.get());
    if (configured != CURLE_OK) {
        entError(static_cast<unsigned short>(configured));
        return nullptr;
    }
    m_floor.start(SpeedFloor::Clock::now());
    return m_curl.get();
}

CURLcode WebClient::configure(CURL* curl, const std::string& url, curl_slist* headers)
{
    CurlOptions set(curl);
    set.common(url);
    const long version = m_keepAlive ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0;
    set(CURLOPT_HTTP_VERSION, version)(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    set(CURLOPT_NOPROGRESS, 0L)(CURLOPT_XFERINFOFUNCTION, &WebClient::onProgress)(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_WRITEFUNCTION, &WebClient::onWrite)(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &WebClient::onHeader)(CURLOPT_HEADERDATA, this);
    set(CURLOPT_READFUNCTION, &WebClient::onRead)(CURLOPT_READDATA, this);
    set(CURLOPT_SEEKFUNCTION, &WebClient::onSeek)(CURLOPT_SEEKDATA, this);
    set(CURLOPT_HTTPHEADER, headers);
    setMethodOptions(set, m_method, m_body.size());
    setAuthOptions(set, m_auth, m_authName, m_authPass);
    set.proxy(m_proxyUrl, m_proxyPwd);
    return set.result();
}

bool WebClient::finish(CURLcode transferResult)
{
    CURL* curl = m_curl.get();
    CURLcode result = CurlOptions::tunnelResult(curl, transferResult);
    // The progress callback's abort of a slow transfer is reported as a time-out.
    if (m_floor.fired())
        result = CURLE_OPERATION_TIMEDOUT;
    if (result != CURLE_OK) {
        entError(static_cast<unsigned short>(result));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_httpState = static_cast<std::int32_t>(status);
    // Any other status is kept in m_httpState, but the request counts as failed.
    return m_httpState == 200;
}

std::size_t WebClient::readBody(char* buffer, std::size_t room)
{
    if (m_sendTotal >= m_body.size())
        return 0;
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(room), m_body.size() - m_sendTotal);
    if (!m_body.copy(m_sendTotal, buffer, static_cast<std::size_t>(n))) {
        m_bodyFailed = true;
        return CURL_READFUNC_ABORT;
    }
    // Continuing the -200 example, a first chunk of 300 bytes reports 100 payload bytes and moves
    // the counter to 100; later chunks count in full.
    const std::int64_t payload = std::max<std::int64_t>(0, m_sendBizTotal < 0 ? n + m_sendBizTotal : n);
    m_sendTotal += n;
    m_sendBizTotal += n;
    entSend(static_cast<std::uint64_t>(m_sendTotal), static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(payload));
    return static_cast<std::size_t>(n);
}

// libcurl rewinds the body when it must send it again (an authentication round trip).
int WebClient::seekBody(curl_off_t offset, int origin)
{
    // Only absolute positions inside the body are accepted; rewinding that body to 500 sets the
    // payload counter to 300.
    if (origin != SEEK_SET || offset < 0 || offset > m_body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    m_sendTotal = offset;
    m_sendBizTotal = m_bizLen - m_body.size() + offset;
    return CURL_SEEKFUNC_OK;
}

std::size_t WebClient::onRead(char* buffer, std::size_t size, std::size_t nitems, void* self)
{
    // Exceptions must not cross libcurl's C frames, so each callback turns them into an abort or a
    // short count, and libcurl treats either as a failed transfer.
    try {
        return client(self).readBody(buffer, size * nitems);
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

int WebClient::onSeek(void* self, curl_off_t offset, int origin)
{
    return client(self).seekBody(offset, origin);
}

std::size_t WebClient::onWrite(char* data, std::size_t size, std::size_t nmemb, void* self)
{
    try {
        client(self).m_response.append(data, size * nmemb);
        return size * nmemb;
    } catch (...) {
        return 0;
    }
}

std::size_t WebClient::onHeader(char* data, std::size_t size, std::size_t nitems, void* self)
{
    try {
        addHeadLine(client(self).m_heads, std::string(data, size * nitems));
        return size * nitems;
    } catch (...) {
        return 0;
    }
}

// Aborts when the stop flag is set or the transfer fell below its speed floor.
int WebClient::onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow)
{
    WebClient& c = client(self);
    // Download and upload counts are cumulative and summed, as tooSlow expects; a non-zero return
    // makes libcurl abort the transfer.
    return c.stopped() || c.m_floor.tooSlow(dlNow + ulNow, SpeedFloor::Clock::now()) ? 1 : 0;
}

void WebClient::addHeadLine(std::map<std::string, std::string>& heads, const std::string& line)
{
    // Only the trailing CR and LF are cut: "Server: x \r\n" becomes name "Server" and value "x",
    // and emplace leaves an existing name untouched.
    const std::string text = line.substr(0, line.find_last_not_of("\r\n") + 1);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return;
    const std::size_t next = text.find(':', colon + 1);
    const std::size_t valueLen = next == std::string::npos ? std::string::npos : next - colon - 1;
    heads.emplace(text.substr(0, colon), boost::trim_copy_if(text.substr(colon + 1, valueLen), boost::is_any_of(" \t")));
}
