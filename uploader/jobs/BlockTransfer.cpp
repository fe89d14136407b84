#include "uploader/jobs/BlockTransfer.h"

#include <algorithm>
#include <cstring>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <curl/curl.h>
#include <json/json.h>

#include "core/encoding/Encoder.h"
#include "core/http/RetryPolicy.h"
#include "core/http/WebForm.h"
#include "core/io/OffsetBlockReader.h"
#include "engine/command/CryptTool.h"
#include "engine/command/JsonTool.h"
#include "uploader/BizErrorCode.h"

namespace quorel {

namespace {

const int kHttpOk = 200;
const int kHttpClientError = 400;
const int kHttpServerError = 500;

// The block error for a libcurl failure: a proxy that cannot be used (or refuses its user) counts
// as a server that cannot be reached; a stall, a transfer below the speed floor or a connect
// time-out as a time-out.
unsigned short codeOfCurl(unsigned short curlCode)
{
    switch (curlCode) {
    case CURLE_PROXY:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return errConnectSvr;
    case CURLE_OPERATION_TIMEDOUT: return errTimeout;
    case CURLE_RECV_ERROR: return errRecv;
    case CURLE_REMOTE_FILE_NOT_FOUND: return errUrlNotFount;
    default: return errPost;
    }
}

std::string boolText(bool v)
{
    return v ? "true" : "false";
}

}  // namespace

BlockTransfer::BlockTransfer(std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                             std::shared_ptr<std::atomic_bool> stoped)
    : m_file(std::move(file)), m_cfg(std::move(cfg))
{
    m_client.setAuth(m_cfg->getAuthType(), m_cfg->getAuthName(), m_cfg->getAuthPass());
    m_client.setProxy(m_cfg->m_proxyUrl, m_cfg->m_proxyPwd);
    m_client.setStoped(std::move(stoped));
    m_client.setKeepAlive(m_cfg->m_keepAlive);
    m_client.entSend.connect([this](std::uint64_t total, std::uint64_t chunk, std::uint64_t) {
        entProcess(total, chunk, freshPayload(total));
    });
    m_client.entError.connect([this](unsigned short curlCode) { m_curlCode = curlCode; });
}

// Reads exactly min(block size, bytes left) bytes into the transfer's buffer; anything less
// means the file shrank or cannot be read, and the block fails. The next block is prefetched
// while this one is sent.
bool BlockTransfer::load(Vantor::IO::OffsetBlockReader& mf, int count, int index)
{
    const int blockSize = m_file->m_blockSize;
    m_block = Block();
    m_block.index = index;
    m_block.count = count;
    m_block.offset = static_cast<std::int64_t>(index) * blockSize;
    m_blockPayload = 0;
    const std::int64_t left = m_file->m_lenLoc - m_block.offset;
    // An empty file goes as one empty block, which reads nothing.
    const bool emptyFile = m_file->m_lenLoc == 0 && m_block.offset == 0;
    if (blockSize <= 0 || (left <= 0 && !emptyFile)) return false;
    if (!m_buf) m_buf.reset(new char[static_cast<std::size_t>(blockSize)]);
    if (!emptyFile) {
        const int expected = static_cast<int>(std::min<std::int64_t>(blockSize, left));
        mf.Seek(m_block.offset);
        m_block.len = mf.ReadBlock(m_buf.get(), expected);
        m_block.sentLen = m_block.len;
        mf.Prefetch(m_block.offset + blockSize, blockSize);
        if (m_block.len != static_cast<std::size_t>(expected)) return false;
    }
    if (m_cfg->security.encrypt) encrypt();
    if (m_cfg->m_blockMd5) m_block.md5 = blockMd5();
    return true;
}

// The cipher text covers the block zero-filled to whole AES blocks; the zero fill also enters
// the block digest, so it is written into the buffer too.
void BlockTransfer::encrypt()
{
    CryptTool crypt;
    crypt.key = m_cfg->m_key;
    crypt.iv = m_cfg->m_key;
    m_block.cipher = crypt.encode(reinterpret_cast<const unsigned char*>(m_buf.get()), static_cast<int>(m_block.len));
    m_block.sentLen = m_block.cipher->size();
    std::memset(m_buf.get() + m_block.len, 0, m_block.sentLen - m_block.len);
}

void BlockTransfer::buildForm(WebForm& form) const
{
    const Encoder encoder(Encoder::UrlForm::Strict);
    form.addField("pathSvr", encoder.url_encode(m_file->m_pathSvr));
    form.addField("pathRel", encoder.url_encode(m_file->m_pathRel));
    form.addField("pathLoc", encoder.url_encode(m_file->m_pathLoc));
    if (m_block.cipher)
        form.addFileRef(m_file->m_pathLoc, reinterpret_cast<const char*>(m_block.cipher->data()), m_block.sentLen,
                        "file", WebForm::PartType::ByExtension);
    else
        form.addFileRef(m_file->m_pathLoc, m_buf.get(), m_block.len, "file", WebForm::PartType::OctetStream);
    form.addEnd();
}

// Later entries replace earlier ones of the same name, and empty values are not added: a block
// header replaces a page field of its name, a page field replaces "Cookie" or "Connection".
// "lenSvr" is the count the server confirmed from the start when the block leaves.
void BlockTransfer::buildHeaders(HttpHeader& head) const
{
    const FileData& f = *m_file;
    head.addParam("Cookie", m_cfg->getCookie());
    if (!m_cfg->m_keepAlive) head.addParam("Connection", "Close");
    for (const auto& [name, value] : f.m_fields) head.addParam(name, value);
    head.addParam("id", f.m_id);
    head.addParam("pid", f.m_pid);
    head.addParam("pidRoot", f.m_pidRoot);
    head.addParam("md5", f.m_md5);
    head.addParam("blockOffset", m_block.offset);
    head.addParam("blockCount", static_cast<long long>(m_block.count));
    head.addParam("blockIndex", static_cast<long long>(m_block.index) + 1);
    head.addParam("blockSize", static_cast<long long>(m_block.len));
    head.addParam("blockSizeCry", static_cast<long long>(m_block.sentLen));
    head.addParam("blockEncrypt", boolText(m_cfg->security.encrypt));
    head.addParam("blockMd5", m_block.md5);
    head.addParam("perSvr", std::to_string(perSvr()) + "%");
    head.addParam("lenLoc", static_cast<long long>(f.m_lenLoc));
    head.addParam("lenSvr", static_cast<long long>(f.m_lenSvr.load()));
    head.addParam("complete", boolText(m_block.index + 1 == m_block.count));
    head.addParam("token", CryptTool().token(m_cfg->security.token, m_cfg->m_key, f.m_id, f.m_nameLoc,
                                             f.m_pathSvr, "block"));
}

// The MD5 of the plain block followed by its zero fill up to the sent length.
std::string BlockTransfer::blockMd5() const
{
    return Encoder().md5(m_buf.get(), static_cast<long>(m_block.sentLen), false);
}

// The server's share once this block is in, truncated to whole percents; 0 before any byte.
int BlockTransfer::perSvr() const
{
    const std::int64_t lenSvr = m_file->m_lenSvr.load();
    if (lenSvr <= 0 || m_file->m_lenLoc <= 0) return 0;
    return static_cast<int>((lenSvr + static_cast<std::int64_t>(m_block.len)) * 100 / m_file->m_lenLoc);
}

BlockTransfer::Answer BlockTransfer::send()
{
    const std::string url = prepare();
    return judge(m_client.request(url));
}

std::string BlockTransfer::prepare()
{
    WebForm form;
    buildForm(form);
    m_head = HttpHeader();
    buildHeaders(m_head);
    BodyPieces body = form.pieces();
    m_bodyOverhead = static_cast<std::uint64_t>(body.size()) - m_block.sentLen;
    m_client.setHead(&m_head);
    m_client.setPostBody(std::move(body), static_cast<long>(m_block.sentLen));
    m_curlCode.reset();
    return boost::algorithm::trim_copy(m_cfg->getUrl());
}

BlockTransfer::Answer BlockTransfer::judge(bool done)
{
    // The body borrowed this block's bytes, which go with the block.
    m_client.setPostBody(BodyPieces(), 0);
    if (done && m_client.getStatus() == kHttpOk) return readAnswer(m_client.getBody());
    Answer answer;
    answer.code = errPost;
    if (m_client.bodyFailed())
        answer.code = errReadFileLoc;
    else if (m_curlCode)
        answer.code = codeOfCurl(*m_curlCode);
    else if (m_client.getStatus() == kHttpServerError)
        answer.code = errSvr;
    answer.transient = !m_client.bodyFailed() && RetryPolicy::transient(m_curlCode.value_or(0), m_client.getStatus());
    answer.refused = m_client.getStatus() >= kHttpClientError && m_client.getStatus() < kHttpServerError;
    answer.transportFailed = m_curlCode.has_value();
    return answer;
}

std::uint64_t BlockTransfer::freshPayload(std::uint64_t sent)
{
    const std::uint64_t payload = sent > m_bodyOverhead ? sent - m_bodyOverhead : 0;
    if (payload <= m_blockPayload) return 0;
    const std::uint64_t fresh = payload - m_blockPayload;
    m_blockPayload = payload;
    return fresh;
}

BlockTransfer::Answer BlockTransfer::readAnswer(const std::string& body) const
{
    Answer answer;
    Json::Value root;
    if (!JsonTool::loadText(body, root) || !root.isObject()) {
        answer.code = errSvr;
        return answer;
    }
    answer.msg = root["msg"].asString();
    if (m_block.index == 0) m_file->mergeFields(root["fields"]);
    if (JsonTool::toInt64(root["offset"]) != m_block.offset) {
        answer.code = errPost;
        return answer;
    }
    if (m_cfg->m_blockMd5 && !boost::algorithm::iequals(root["md5"].asString(), m_block.md5)) {
        answer.code = errMd5NotMatch;
        return answer;
    }
    answer.accepted = true;
    return answer;
}

}  // namespace quorel
