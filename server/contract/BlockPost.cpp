/*
 * Checks one uploaded block and gives access to its bytes. The constructor runs blockOf, then
 * parses the multipart body, then runs filePartOf and pathsOf, in the order the members are
 * declared, so each step may rely on the ones before it. Any missing, malformed or inconsistent
 * header or part throws from the constructor. After that, tokenAccepted checks the token,
 * sentBytes decrypts once and caches the result, and answer builds the JSON reply.
 */
#include "server/contract/BlockPost.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "server/contract/ServerPath.h"

namespace contract {

namespace {

// The form's parts in the order the block post sends them.
const char* const kPartNames[] = {"pathSvr", "pathRel", "pathLoc", "file"};

// A header that is present but empty is returned as the empty string, not refused.
std::string requiredHeader(const ReceivedRequest& request, const std::string& name) {
    const auto value = request.header(name);
    if (!value)
        throw std::invalid_argument("missing header " + name);
    return *value;
}

// Only ASCII digits pass, so signs, spaces and an empty value are refused; a number above 64 bits
// still makes std::stoull throw std::out_of_range.
std::uint64_t decimal(const ReceivedRequest& request, const std::string& name) {
    const std::string text = requiredHeader(request, name);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("header " + name + " is not a decimal number");
    return std::stoull(text);
}

// Only the exact lowercase words are accepted; "True" or "1" throws.
bool flag(const ReceivedRequest& request, const std::string& name) {
    const std::string text = requiredHeader(request, name);
    if (text != "true" && text != "false")
        throw std::invalid_argument("header " + name + " is neither true nor false");
    return text == "true";
}

void check(bool condition, const std::string& reason) {
    if (!condition)
        throw std::invalid_argument(reason);
}

}  // namespace

BlockPost::BlockPost(const ReceivedRequest& request)
    : m_request(request), m_block(blockOf(request)),
      m_form(request.header("Content-Type").value_or(""), request.body()),
      m_filePart(filePartOf(m_form, m_block)), m_paths(pathsOf(m_form)) {}

BlockPost::Block BlockPost::blockOf(const ReceivedRequest& request) {
    Block block;
    block.id = requiredHeader(request, "id");
    check(ServerPath::isPlainName(block.id), "id cannot name a file");
    block.offset = decimal(request, "blockOffset");
    block.index = static_cast<std::int64_t>(decimal(request, "blockIndex"));
    block.count = static_cast<std::int64_t>(decimal(request, "blockCount"));
    block.size = decimal(request, "blockSize");
    block.sizeCry = decimal(request, "blockSizeCry");
    block.encrypted = flag(request, "blockEncrypt");
    block.md5 = request.header("blockMd5");
    block.fileMd5 = request.header("md5");
    block.lenLoc = decimal(request, "lenLoc");
    decimal(request, "lenSvr");  // only checked: the client's count of the server's bytes
    const bool complete = flag(request, "complete");

    // Indexes count from 1, and complete must be true exactly on the last block.
    check(block.index >= 1 && block.index <= block.count, "blockIndex outside 1..blockCount");
    check(complete == (block.index == block.count), "complete does not match blockIndex");
    // An empty file comes as its one block of no bytes.
    const bool emptyFile = block.lenLoc == 0 && block.offset == 0 && block.count == 1;
    // Example: with lenLoc 10 and offset 8, size 2 passes and size 3 is refused; size 0 passes
    // only for the single block of an empty file.
    check((block.size >= 1 || emptyFile) && block.offset + block.size <= block.lenLoc, "block outside lenLoc");
    // Example: size 20 needs sizeCry 32, and size 32 needs 32, not 48; an empty file's block needs
    // sizeCry 0.
    if (block.encrypted)
        check(block.sizeCry % 16 == 0 && block.sizeCry >= block.size && block.sizeCry - block.size < 16,
              "blockSizeCry is not blockSize rounded up to 16");
    else
        check(block.sizeCry == block.size, "blockSizeCry differs from blockSize");
    return block;
}

std::string_view BlockPost::filePartOf(const MultipartParser& form, const Block& block) {
    const auto& parts = form.parts();
    // The count and the order of the parts are both fixed: pathSvr, pathRel, pathLoc, then file.
    check(parts.size() == std::size(kPartNames), "the form does not have exactly four parts");
    for (std::size_t i = 0; i < parts.size(); ++i)
        check(parts[i].name == kPartNames[i], std::string("part ") + std::to_string(i + 1) + " is not " + kPartNames[i]);
    const FormPart& file = parts.back();
    check(file.fileName.has_value(), "the file part has no file name");
    // The returned view points into m_form's parsed parts, so the form must outlive it.
    check(file.data.size() == block.sizeCry, "the file part length differs from blockSizeCry");
    return file.data;
}

UploadPaths BlockPost::pathsOf(const MultipartParser& form) {
    // The find results are used without a check because filePartOf has already proved, during
    // construction, that both parts exist.
    return {urlDecode(std::string(form.find("pathRel")->data)), urlDecode(std::string(form.find("pathSvr")->data))};
}

bool BlockPost::tokenAccepted(const KeyCipher& cipher) const {
    const auto token = m_request.header("token");
    // Without a token or without a key, any block is accepted.
    if (!token || !cipher.hasKey())
        return true;
    return *token == cipher.blockToken(m_block.id, m_paths.pathSvr);
}

std::string_view BlockPost::sentBytes(const KeyCipher& cipher) {
    if (!m_block.encrypted)
        return m_filePart;
    // Decrypted only on the first call; later calls return the cached text and ignore the cipher
    // passed in.
    if (!m_decrypted)
        m_decrypted = cipher.decrypt(m_filePart);
    return *m_decrypted;
}

Reply BlockPost::answer(Json::Value offset, const std::string& md5, const Json::Value& fields) {
    Json::Value body;
    body["offset"] = std::move(offset);
    body["md5"] = md5;
    body["msg"] = "ok";
    if (!fields.isNull())
        body["fields"] = fields;
    return Reply::json(200, body);
}

}  // namespace contract
