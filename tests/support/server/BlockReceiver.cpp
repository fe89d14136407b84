/*
 * Handles one block upload. BlockPost parses the request, the token is checked with the cipher,
 * and the MD5 of the bytes as sent is computed before any decision. Then the failure plan is asked
 * for a mode tied to this block's index, id and path, and then for a one-off connection reset.
 * Only after that does the md5 check run, and otherwise accept stores the decrypted bytes and
 * answers. Parse errors answer 400 and system errors 500.
 */
#include "tests/support/server/BlockReceiver.h"

#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>

namespace testserver {

using contract::BlockPost;
using contract::KeyCipher;
using contract::Reply;

BlockReceiver::BlockReceiver(UploadStore& store, FailurePlan& plan, const KeyCipher& cipher)
    : m_store(store), m_plan(plan), m_cipher(cipher) {}

Reply BlockReceiver::receive(const contract::ReceivedRequest& request) {
    try {
        BlockPost post(request);
        if (!post.tokenAccepted(m_cipher))
            return Reply::message(403, "token");
        // The MD5 covers the bytes as sent, which are the encrypted ones when the post is
        // encrypted, not the decrypted bytes that get stored.
        const std::string md5 = KeyCipher::md5Hex(post.sentBytes(m_cipher));
        const BlockPost::Block& block = post.block();
        // The plan is consulted before the md5 check, so a planned failure applies even to a block
        // whose md5 does not match.
        if (const auto mode = m_plan.take(block.index, block.id, post.paths().pathRel))
            return failureReply(*mode, post, md5);
        if (m_plan.takeReset()) {
            Reply reset;
            reset.delivery = Reply::Delivery::reset;
            return reset;
        }
        // A client md5 that differs, ignoring case, is answered with the block's own offset and
        // nothing is stored.
        if (block.md5 && !boost::algorithm::iequals(*block.md5, md5))
            return answer(block, Json::UInt64(block.offset), md5);
        return accept(post, md5, false);
    } catch (const std::system_error& error) {
        return Reply::message(500, error.what());
    } catch (const std::exception& error) {
        return Reply::message(400, error.what());
    }
}

Reply BlockReceiver::failureReply(FailureMode mode, BlockPost& post, const std::string& md5) {
    const BlockPost::Block& block = post.block();
    Reply reply;
    switch (mode) {
    case FailureMode::status500:
        return Reply::message(500, "boom");
    case FailureMode::wrongOffset:
        // Answers an offset past the block without storing it: a block at 1000 of 500 bytes gets
        // 1500.
        return answer(block, Json::UInt64(block.offset + block.size), md5);
    case FailureMode::wrongMd5:
        // The md5 of the md5 text is well-formed hex but never equals the real digest.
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
        return accept(post, md5, true);
    case FailureMode::delay:
        // The sleep runs on the calling connection's thread; after it the block is stored and
        // answered normally.
        std::this_thread::sleep_for(m_plan.delay());
        return accept(post, md5, false);
    }
    // Reached only if `mode` holds a value none of the cases names.
    throw std::logic_error("unhandled failure mode");
}

Reply BlockReceiver::accept(BlockPost& post, const std::string& md5, bool offsetAsString) {
    const BlockPost::Block& block = post.block();
    m_store.write(block.id, block.offset, post.plainBytes(m_cipher), post.paths());
    // offsetAsString stores normally but sends the offset as a JSON string, "1000" instead of
    // 1000.
    const Json::Value offset = offsetAsString ? Json::Value(std::to_string(block.offset)) : Json::Value(Json::UInt64(block.offset));
    return answer(block, offset, md5);
}

Reply BlockReceiver::answer(const BlockPost::Block& block, Json::Value offset, const std::string& md5) const {
    // The plan's extra answer fields are added only to the answer for block index 1; every other
    // block gets a null Json::Value.
    return BlockPost::answer(std::move(offset), md5, block.index == 1 ? m_plan.answerFields() : Json::Value());
}

}  // namespace testserver
