#include "tests/support/server/BlockReceiver.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <boost/algorithm/string/predicate.hpp>

namespace testserver {

namespace {

// The form's parts in the order the block post sends them.
const char* const kPartNames[] = {"pathSvr", "pathRel", "pathLoc", "file"};

std::string requiredHeader(const ReceivedRequest& request, const std::string& name) {
    const auto value = request.header(name);
    if (!value)
        throw std::invalid_argument("missing header " + name);
    return *value;
}

std::uint64_t decimal(const ReceivedRequest& request, const std::string& name) {
    const std::string text = requiredHeader(request, name);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("header " + name + " is not a decimal number");
    return std::stoull(text);
}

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

BlockReceiver::BlockReceiver(UploadStore& store, FailurePlan& plan, const KeyCipher& cipher)
    : m_store(store), m_plan(plan), m_cipher(cipher) {}

Reply BlockReceiver::receive(const ReceivedRequest& request) {
    try {
        Block block = blockOf(request);
        const MultipartParser form(request.header("Content-Type").value_or(""), request.body());
        const std::string_view filePart = filePartOf(form, block);
        block.paths = pathsOf(form);
        if (!tokenAccepted(request, block))
            return Reply::message(403, "token");
        std::string plain;
        std::string_view sent = filePart;
        if (block.encrypted) {
            plain = m_cipher.decrypt(filePart);
            sent = plain;
        }
        const std::string md5 = KeyCipher::md5Hex(sent);
        if (const auto mode = m_plan.take(block.index, block.id, block.paths.pathRel))
            return failureReply(*mode, block, md5, sent);
        if (block.md5 && !boost::algorithm::iequals(*block.md5, md5))
            return answer(block, Json::UInt64(block.offset), md5);
        return accept(block, md5, sent, false);
    } catch (const std::system_error& error) {
        return Reply::message(500, error.what());
    } catch (const std::exception& error) {
        return Reply::message(400, error.what());
    }
}

BlockReceiver::Block BlockReceiver::blockOf(const ReceivedRequest& request) {
    Block block;
    block.id = requiredHeader(request, "id");
    check(UploadStore::validId(block.id), "id cannot name a file");
    block.offset = decimal(request, "blockOffset");
    block.index = static_cast<std::int64_t>(decimal(request, "blockIndex"));
    block.count = static_cast<std::int64_t>(decimal(request, "blockCount"));
    block.size = decimal(request, "blockSize");
    block.sizeCry = decimal(request, "blockSizeCry");
    block.encrypted = flag(request, "blockEncrypt");
    block.md5 = request.header("blockMd5");
    const std::uint64_t lenLoc = decimal(request, "lenLoc");
    decimal(request, "lenSvr");  // only checked: the client's count of the server's bytes
    const bool complete = flag(request, "complete");

    check(block.index >= 1 && block.index <= block.count, "blockIndex outside 1..blockCount");
    check(complete == (block.index == block.count), "complete does not match blockIndex");
    // An empty file comes as its one block of no bytes.
    const bool emptyFile = lenLoc == 0 && block.offset == 0 && block.count == 1;
    check((block.size >= 1 || emptyFile) && block.offset + block.size <= lenLoc, "block outside lenLoc");
    if (block.encrypted)
        check(block.sizeCry % 16 == 0 && block.sizeCry >= block.size && block.sizeCry - block.size < 16,
              "blockSizeCry is not blockSize rounded up to 16");
    else
        check(block.sizeCry == block.size, "blockSizeCry differs from blockSize");
    return block;
}

std::string_view BlockReceiver::filePartOf(const MultipartParser& form, const Block& block) {
    const auto& parts = form.parts();
    check(parts.size() == std::size(kPartNames), "the form does not have exactly four parts");
    for (std::size_t i = 0; i < parts.size(); ++i)
        check(parts[i].name == kPartNames[i], std::string("part ") + std::to_string(i + 1) + " is not " + kPartNames[i]);
    const FormPart& file = parts.back();
    check(file.fileName.has_value(), "the file part has no file name");
    check(file.data.size() == block.sizeCry, "the file part length differs from blockSizeCry");
    return file.data;
}

UploadPaths BlockReceiver::pathsOf(const MultipartParser& form) {
    return {urlDecode(std::string(form.find("pathRel")->data)), urlDecode(std::string(form.find("pathSvr")->data))};
}

bool BlockReceiver::tokenAccepted(const ReceivedRequest& request, const Block& block) const {
    const auto token = request.header("token");
    if (!token || !m_cipher.hasKey())
        return true;
    return *token == m_cipher.blockToken(block.id, block.paths.pathSvr);
}

Reply BlockReceiver::failureReply(FailureMode mode, const Block& block, const std::string& md5,
                                  std::string_view sent) {
    Reply reply;
    switch (mode) {
    case FailureMode::status500:
        return Reply::message(500, "boom");
    case FailureMode::wrongOffset:
        return answer(block, Json::UInt64(block.offset + block.size), md5);
    case FailureMode::wrongMd5:
        return answer(block, Json::UInt64(block.offset), KeyCipher::md5Hex(md5));
    case FailureMode::notJson:
        reply.body = "not json";
        reply.contentType = "text/plain";
        return reply;
    case FailureMode::stall:
        reply.delivery = Reply::Delivery::stall;
        return reply;
    case FailureMode::drop:
        reply.delivery = Reply::Delivery::drop;
        return reply;
    case FailureMode::offsetAsString:
        return accept(block, md5, sent, true);
    }
    throw std::logic_error("unhandled failure mode");
}

Reply BlockReceiver::accept(const Block& block, const std::string& md5, std::string_view sent, bool offsetAsString) {
    m_store.write(block.id, block.offset, sent.substr(0, block.size), block.paths);
    const Json::Value offset = offsetAsString ? Json::Value(std::to_string(block.offset)) : Json::Value(Json::UInt64(block.offset));
    return answer(block, offset, md5);
}

Reply BlockReceiver::answer(const Block& block, Json::Value offset, const std::string& md5) const {
    Json::Value body;
    body["offset"] = std::move(offset);
    body["md5"] = md5;
    body["msg"] = "ok";
    const Json::Value fields = m_plan.answerFields();
    if (block.index == 1 && !fields.isNull())
        body["fields"] = fields;
    return Reply::json(200, body);
}

}  // namespace testserver
