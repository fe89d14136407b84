#include "downloader/jobs/BlockDown.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>

#include <boost/algorithm/string/trim.hpp>
#include <curl/curl.h>

#include "core/encoding/Encoder.h"
#include "core/http/HttpHeader.h"
#include "core/http/RetryPolicy.h"
#include "core/http/WebDowner.h"
#include "core/io/FilePart.h"
#include "core/util/LogText.h"
#include "downloader/ErrorCode.h"
#include "downloader/records/FileData.h"

namespace brannix {

namespace {

// The most bytes gathered before they are written: libcurl's receive buffer.
constexpr std::size_t kGatherBytes = 256 * 1024;

}  // namespace

BlockDown::BlockDown(std::shared_ptr<FileData> file, std::shared_ptr<FileBlockData> block,
                     std::shared_ptr<FilePart> window, std::shared_ptr<std::atomic_bool> stoped)
    : m_file(std::move(file)), m_block(std::move(block)), m_blockView(std::move(window)), m_stoped(std::move(stoped))
{
}

void BlockDown::down_thread(CURL* session)
{
    Result result;
    const RetryPolicy retry(m_file->config().m_blockRetry);
    retry.run(
        [&] {
            result = attempt(session);
            if (complete(result)) return RetryPolicy::Try::Done;
            return curable(result) ? RetryPolicy::Try::Transient : RetryPolicy::Try::Final;
        },
        *m_stoped,
        [&](int n, RetryPolicy::Wait wait) {
            std::cerr << "block " << m_block->m_index + 1 << " of " << LogText::clip(m_file->m_id) << " failed (curl "
                      << result.curlCode << ", status " << result.status << "), asking again in " << wait.count()
                      << " ms, retry " << n << " of " << retry.retries() << std::endl;
        });
    // Released now: the window is done with, whatever holds this request afterwards.
    m_blockView.reset();

    if (complete(result)) {
        entComplete();
    } else if (result.versionChanged) {
        entChanged();
    } else {
        m_file->m_errCodeCurl = result.curlCode;
        entError(failureCode(result));
    }
}

BlockDown::Result BlockDown::attempt(CURL* session)
{
    Result result;
    try {
        result = request(session);
    } catch (const std::exception& e) {
        std::cerr << "block " << m_block->m_index << " of " << LogText::clip(m_file->m_id) << " failed: " << LogText::clip(e.what()) << std::endl;
        result.transferred = false;
    } catch (...) {
        result.transferred = false;
    }
    return result;
}

bool BlockDown::complete(const Result& result) const
{
    return m_block->m_lenRecv.load() >= m_block->m_length && result.transferred && m_writeError == 0;
}

// A failed connection, a 5xx answer, and an answer of the wrong length or that ended short may
// pass on a new try; a disk that refused bytes, or any other answer, will not.
bool BlockDown::curable(const Result& result) const
{
    if (m_writeError != 0 || result.versionChanged) return false;
    const bool endedShort = result.transferred && m_block->m_lenRecv.load() < m_block->m_length;
    return result.lengthMismatch || endedShort || RetryPolicy::transient(result.curlCode, static_cast<long>(result.status));
}

BlockDown::Result BlockDown::request(CURL* session)
{
    Result result;
    const int missing = m_block->m_length - m_block->m_lenRecv.load();
    if (missing <= 0) return result;
    if (!m_blockView) {
        m_writeError = EIO;
        return result;
    }

    const AppConfig& cfg = m_file->config();
    const std::int64_t first = m_block->m_offset + (m_block->m_length - missing);
    WebDowner web;
    web.setSession(session);
    web.setExpectedRange(first, m_block->m_offset + m_block->m_length - 1, m_file->fetchLength());
    web.setVersion(m_file->m_version);
    web.setSpeedLimit(cfg.speedLimit());
    web.setProxy(cfg.m_proxyUrl, cfg.m_proxyPwd);
    web.setTimeout(cfg.m_timeout);
    web.setStoped(m_stoped);
    web.entRecv.connect([this, &web](const char* data, unsigned long n) {
        if (!writeChunk(data, n)) web.abort();
    });
    web.entError.connect([&result](unsigned short code) { result.curlCode = code; });

    HttpHeader head;
    fillHeader(head);
    web.setHead(&head);

    result.transferred = web.request(boost::algorithm::trim_copy(m_file->m_url), cfg.m_urlEncode);
    // Whatever arrived is kept, also from a request that failed on the way.
    writeGathered();
    result.status = web.getStatus();
    result.lengthMismatch = web.contentLenError();
    result.versionChanged = web.versionChanged();
    if (result.transferred && result.status != 200 && result.status != 206) result.transferred = false;
    return result;
}

void BlockDown::fillHeader(HttpHeader& head) const
{
    const int lenRecv = m_block->m_lenRecv.load();
    head.delParam("Content-Type");
    head.delParam("Accept");
    head.addParam("id", m_file->f_id);
    head.addParam("blockIndex", static_cast<long long>(m_block->m_index) + 1);
    head.addParam("blockOffset", static_cast<long long>(m_block->m_offset + lenRecv));
    head.addParam("blockSize", static_cast<long long>(m_block->m_length - lenRecv));
    head.addParam("pathSvr", Encoder(Encoder::UrlForm::KeepEscapes).url_encode(m_file->m_pathSvr));
    for (const auto& [name, value] : m_file->m_fields) head.addParam(name, value);
    head.setRange(m_block->m_offset + lenRecv, m_block->m_offset + m_block->m_length - 1);
    head.setCookie(m_file->config().getCookie());
}

bool BlockDown::writeChunk(const char* data, unsigned long n)
{
    const std::size_t held = static_cast<std::size_t>(m_block->m_length - m_block->m_lenRecv.load());
    if (m_gathered.size() >= held) return true;
    const std::size_t count = std::min<std::size_t>(n, held - m_gathered.size());
    if (m_gathered.capacity() < kGatherBytes) m_gathered.reserve(kGatherBytes);
    if (m_gathered.size() + count > kGatherBytes && !writeGathered()) return false;
    m_gathered.insert(m_gathered.end(), data, data + count);
    // libcurl cuts what one receive got into pieces of CURL_MAX_WRITE_SIZE: a shorter piece ends
    // the receive, and its bytes are written before the next wait for the network. So a slow
    // link sees its bytes counted as they come, and a fast one writes once per receive.
    if (n < CURL_MAX_WRITE_SIZE || m_gathered.size() >= kGatherBytes || m_gathered.size() == held)
        return writeGathered();
    return true;
}

bool BlockDown::writeGathered()
{
    if (m_gathered.empty() || m_writeError != 0) return m_writeError == 0;
    const std::size_t count = m_gathered.size();
    const bool written = m_blockView->write(m_gathered.data(), count);
    m_gathered.clear();
    if (!written) {
        const int error = errno;
        m_writeError = error != 0 ? error : EIO;
        return false;
    }
    m_block->m_lenRecv += static_cast<int>(count);
    entProcess(count);
    return true;
}

// A refused write is the disk's: full (15) or failing (2). A proxy that cannot be used, found
// or passed (it refused its user) is a connection failure; every other failed request, a stall
// or a time-out included, is the server's.
unsigned short BlockDown::failureCode(const Result& result) const
{
    if (m_writeError != 0) return m_writeError == ENOSPC ? errDiskFull : errReadFileLoc;
    if (result.lengthMismatch) return errLenSvrUnMatch;
    if (result.curlCode == CURLE_COULDNT_RESOLVE_PROXY || result.curlCode == CURLE_PROXY) return errConnectSvr;
    return errSvrError;
}

}  // namespace brannix
