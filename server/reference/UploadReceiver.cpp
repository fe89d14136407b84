#include "server/reference/UploadReceiver.h"

#include <stdexcept>
#include <system_error>

#include <boost/algorithm/string/predicate.hpp>

namespace refserver {

using contract::BlockPost;
using contract::KeyCipher;
using contract::Reply;

UploadReceiver::UploadReceiver(UploadLedger& ledger, const KeyCipher& cipher) : m_ledger(ledger), m_cipher(cipher) {}

Reply UploadReceiver::receive(const contract::ReceivedRequest& request) {
    try {
        BlockPost post(request);
        if (!post.tokenAccepted(m_cipher))
            return Reply::message(403, "token");
        const BlockPost::Block& block = post.block();
        const std::string md5 = KeyCipher::md5Hex(post.sentBytes(m_cipher));
        // A block whose bytes differ from what the client hashed is not stored; the digest
        // in the answer tells the client so.
        if (block.md5 && !boost::algorithm::iequals(*block.md5, md5))
            return BlockPost::answer(Json::UInt64(block.offset), md5);
        // 422 is final for the client (a 5xx would be sent again); the upload's state is gone, so
        // the next upload of the file starts from byte 0.
        if (m_ledger.write(block, pathSvrOf(post), post.plainBytes(m_cipher)) == UploadLedger::Outcome::fileDiffers)
            return Reply::message(422, "the file's md5 differs from the declared md5");
        return BlockPost::answer(Json::UInt64(block.offset), md5);
    } catch (const std::system_error& error) {
        return Reply::message(500, error.what());
    } catch (const std::exception& error) {
        return Reply::message(400, error.what());
    }
}

std::string UploadReceiver::pathSvrOf(const BlockPost& post) const {
    const std::string& sent = post.paths().pathSvr;
    if (post.block().encrypted && !post.paths().pathRel.empty())
        return m_cipher.decryptText(sent);
    return sent;
}

}  // namespace refserver
