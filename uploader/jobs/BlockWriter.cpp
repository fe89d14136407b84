#include "uploader/jobs/BlockWriter.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <curl/curl.h>
#include <json/json.h>

#include "core/encoding/Encoder.h"
#include "core/http/HttpHeader.h"
#include "core/http/WebClient.h"
#include "core/http/WebForm.h"
#include "core/io/OffsetBlockReader.h"
#include "core/util/LogText.h"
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

BlockWriter::BlockWriter(std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                         std::shared_ptr<std::atomic_bool> stoped)
    : m_file(std::move(file)), m_cfg(std::move(cfg)), m_stoped(std::move(stoped)), m_retry(m_cfg->m_blockRetry)
{
    m_client.setAuth(m_cfg->getAuthType(), m_cfg->getAuthName(), m_cfg->getAuthPass());
    m_client.setProxy(m_cfg->m_proxyUrl, m_cfg->m_proxyPwd);
    m_client.setStoped(m_stoped);
    m_client.setKeepAlive(m_cfg->m_keepAlive);
    m_client.entSend.connect([this](std::uint64_t total, std::uint64_t chunk, std::uint64_t) {
        entProcess(total, chunk, freshPayload(total));
    });
    m_client.entError.connect([this](unsigned short curlCode) { m_curlCode = curlCode; });
}

bool BlockWriter::postBlocks(Vantor::IO::OffsetBlockReader& mf)
{
    const std::int64_t blockSize = m_file->m_blockSize;
    const std::int64_t lenLoc = m_file->m_lenLoc;
    const std::int64_t lenSvr = m_file->getLenSvr();
    const int blockCount = lenLoc >= 1 ? static_cast<int>((lenLoc + blockSize - 1) / blockSize) : 1;
    m_file->m_blockCount = blockCount;
    int index = blockSize < lenSvr ? static_cast<int>(lenSvr / blockSize) : 0;
    bool ok = index >= blockCount;
    for (; index < blockCount; ++index) {
        ok = post(mf, blockCount, index) && !m_stoped->load();
        if (!ok) break;
    }
    return ok && index == blockCount;
}

bool BlockWriter::post(Vantor::IO::OffsetBlockReader& mf, int blockCount, int blockIndex)
{
    Block block;
    block.index = blockIndex;
    block.count = blockCount;
    block.offset = static_cast<std::int64_t>(blockIndex) * m_file->m_blockSize;
    if (!readBlock(mf, block)) {
        entError(errReadFileLoc, std::string());
        return false;
    }
    if (m_cfg->security.encrypt) encrypt(block);
    if (m_cfg->m_blockMd5) block.md5 = blockMd5(block);

    const Answer answer = sendWithRetries(block);
    if (!answer.accepted) {
        // A server that refused a block may have dropped what it held of the file (a whole file
        // that failed its check): no count of confirmed bytes is trusted any more, so the next
        // run starts from the server's own count.
        if (answer.refused) m_file->setLenSvr(0);
        // A failed transfer reports first as such, then with its own code.
        if (m_curlCode) entError(errPost, std::string());
        entError(answer.code, answer.msg);
        return false;
    }
    // The count covers the blocks confirmed from the start: a block sent again (a resume from a
    // count of exactly one block starts at block 0) must not add to it, or the count would claim
    // a block the server never got and the next resume would skip it.
    const std::int64_t confirmed = block.offset + static_cast<std::int64_t>(block.sentLen);
    if (confirmed > m_file->getLenSvr()) m_file->setLenSvr(confirmed);
    entComplete(block.sentLen);
    return true;
}

// Reads exactly min(block size, bytes left) bytes into the writer's buffer; anything less means
// the file shrank or cannot be read, and the block fails. The next block is prefetched while this
// one is sent.
bool BlockWriter::readBlock(Vantor::IO::OffsetBlockReader& mf, Block& block)
{
    const int blockSize = m_file->m_blockSize;
    const std::int64_t left = m_file->m_lenLoc - block.offset;
    // An empty file goes as one empty block, which reads nothing.
    const bool emptyFile = m_file->m_lenLoc == 0 && block.offset == 0;
    if (blockSize <= 0 || (left <= 0 && !emptyFile)) return false;
    if (!m_buf) m_buf.reset(new char[static_cast<std::size_t>(blockSize)]);
    if (emptyFile) return true;
    const int expected = static_cast<int>(std::min<std::int64_t>(blockSize, left));
    mf.Seek(block.offset);
    block.len = mf.ReadBlock(m_buf.get(), expected);
    block.sentLen = block.len;
    mf.Prefetch(block.offset + blockSize, blockSize);
    return block.len == static_cast<std::size_t>(expected);
}

// The cipher text covers the block zero-filled to whole AES blocks; the zero fill also enters
// the block digest, so it is written into the buffer too.
void BlockWriter::encrypt(Block& block) const
{
    CryptTool crypt;
    crypt.key = m_cfg->m_key;
    crypt.iv = m_cfg->m_key;
    block.cipher = crypt.encode(reinterpret_cast<const unsigned char*>(m_buf.get()), static_cast<int>(block.len));
    block.sentLen = block.cipher->size();
    std::memset(m_buf.get() + block.len, 0, block.sentLen - block.len);
}

void BlockWriter::buildForm(WebForm& form, const Block& block) const
{
    const Encoder encoder(Encoder::UrlForm::Strict);
    form.addField("pathSvr", encoder.url_encode(m_file->m_pathSvr));
    form.addField("pathRel", encoder.url_encode(m_file->m_pathRel));
    form.addField("pathLoc", encoder.url_encode(m_file->m_pathLoc));
    if (block.cipher)
        form.addFileRef(m_file->m_pathLoc, reinterpret_cast<const char*>(block.cipher->data()), block.sentLen, "file",
                        WebForm::PartType::ByExtension);
    else
        form.addFileRef(m_file->m_pathLoc, m_buf.get(), block.len, "file", WebForm::PartType::OctetStream);
    form.addEnd();
}

// Later entries replace earlier ones of the same name, and empty values are not added: a block
// header replaces a page field of its name, a page field replaces "Cookie" or "Connection".
void BlockWriter::buildHeaders(HttpHeader& head, const Block& block) const
{
    const FileData& f = *m_file;
    head.addParam("Cookie", m_cfg->getCookie());
    if (!m_cfg->m_keepAlive) head.addParam("Connection", "Close");
    for (const auto& [name, value] : f.m_fields) head.addParam(name, value);
    head.addParam("id", f.m_id);
    head.addParam("pid", f.m_pid);
    head.addParam("pidRoot", f.m_pidRoot);
    head.addParam("md5", f.m_md5);
    head.addParam("blockOffset", block.offset);
    head.addParam("blockCount", static_cast<long long>(block.count));
    head.addParam("blockIndex", static_cast<long long>(block.index) + 1);
    head.addParam("blockSize", static_cast<long long>(block.len));
    head.addParam("blockSizeCry", static_cast<long long>(block.sentLen));
    head.addParam("blockEncrypt", boolText(m_cfg->security.encrypt));
    head.addParam("blockMd5", block.md5);
    head.addParam("perSvr", std::to_string(perSvr(block)) + "%");
    head.addParam("lenLoc", static_cast<long long>(f.m_lenLoc));
    head.addParam("lenSvr", static_cast<long long>(f.m_lenSvr.load()));
    head.addParam("complete", boolText(block.index + 1 == block.count));
    head.addParam("token", CryptTool().token(m_cfg->security.token, m_cfg->m_key, f.m_id, f.m_nameLoc,
                                             f.m_pathSvr, "block"));
}

// The MD5 of the plain block followed by its zero fill up to the sent length.
std::string BlockWriter::blockMd5(const Block& block) const
{
    return Encoder().md5(m_buf.get(), static_cast<long>(block.sentLen), false);
}

// The server's share once this block is in, truncated to whole percents; 0 before any byte.
int BlockWriter::perSvr(const Block& block) const
{
    const std::int64_t lenSvr = m_file->m_lenSvr.load();
    if (lenSvr <= 0 || m_file->m_lenLoc <= 0) return 0;
    return static_cast<int>((lenSvr + static_cast<std::int64_t>(block.len)) * 100 / m_file->m_lenLoc);
}

BlockWriter::Answer BlockWriter::sendWithRetries(const Block& block)
{
    m_blockPayload = 0;
    Answer answer;
    m_retry.run(
        [&] {
            answer = send(block);
            if (answer.accepted) return RetryPolicy::Try::Done;
            return answer.transient ? RetryPolicy::Try::Transient : RetryPolicy::Try::Final;
        },
        *m_stoped,
        [&](int retry, RetryPolicy::Wait wait) {
            std::cerr << "block " << block.index + 1 << " of " << LogText::clip(m_file->m_id) << " failed (code "
                      << answer.code << "), sending it again in " << wait.count() << " ms, retry " << retry << " of "
                      << m_retry.retries() << std::endl;
        });
    return answer;
}

BlockWriter::Answer BlockWriter::send(const Block& block)
{
    WebForm form;
    buildForm(form, block);
    HttpHeader head;
    buildHeaders(head, block);
    BodyPieces body = form.pieces();
    m_bodyOverhead = static_cast<std::uint64_t>(body.size()) - block.sentLen;
    m_client.setHead(&head);
    m_client.setPostBody(std::move(body), static_cast<long>(block.sentLen));
    m_curlCode.reset();
    const bool done = m_client.request(boost::algorithm::trim_copy(m_cfg->getUrl()));
    // The body borrowed this block's bytes, which go with the block.
    m_client.setPostBody(BodyPieces(), 0);
    if (done && m_client.getStatus() == kHttpOk) return readAnswer(m_client.getBody(), block);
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
    return answer;
}

std::uint64_t BlockWriter::freshPayload(std::uint64_t sent)
{
    const std::uint64_t payload = sent > m_bodyOverhead ? sent - m_bodyOverhead : 0;
    if (payload <= m_blockPayload) return 0;
    const std::uint64_t fresh = payload - m_blockPayload;
    m_blockPayload = payload;
    return fresh;
}

BlockWriter::Answer BlockWriter::readAnswer(const std::string& body, const Block& block) const
{
    Answer answer;
    Json::Value root;
    if (!JsonTool::loadText(body, root) || !root.isObject()) {
        answer.code = errSvr;
        return answer;
    }
    answer.msg = root["msg"].asString();
    if (block.index == 0) m_file->mergeFields(root["fields"]);
    if (JsonTool::toInt64(root["offset"]) != block.offset) {
        answer.code = errPost;
        return answer;
    }
    if (m_cfg->m_blockMd5 && !boost::algorithm::iequals(root["md5"].asString(), block.md5)) {
        answer.code = errMd5NotMatch;
        return answer;
    }
    answer.accepted = true;
    return answer;
}

}  // namespace quorel
