#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/json.h>

#include "server/contract/KeyCipher.h"
#include "server/contract/MultipartParser.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/contract/UploadPaths.h"

namespace contract {

// One block as quorel posts it to /upload: its headers checked for presence and consistency,
// its multipart form (pathSvr, pathRel, pathLoc, file) checked against them, and its bytes,
// decrypted when the block is encrypted. Refers into the request, which must outlive it.
class BlockPost {
public:
    // The block headers.
    struct Block {
        std::string id;
        std::uint64_t offset = 0;
        std::int64_t index = 0;
        std::int64_t count = 0;
        std::uint64_t size = 0;
        std::uint64_t sizeCry = 0;
        std::uint64_t lenLoc = 0;
        bool encrypted = false;
        // "blockMd5": the digest of the bytes sent.
        std::optional<std::string> md5;
        // "md5": the whole file's digest as the client computed it.
        std::optional<std::string> fileMd5;
    };

    // Throws std::invalid_argument or std::runtime_error with the reason when the block is
    // malformed.
    explicit BlockPost(const ReceivedRequest& request);

    const Block& block() const { return m_block; }
    const UploadPaths& paths() const { return m_paths; }
    // True when the request carries no "token", the cipher has no key, or the token is the one
    // the key gives for the block's id and (sent) pathSvr.
    bool tokenAccepted(const KeyCipher& cipher) const;
    // The bytes sent (blockSizeCry of them, zero fill included), decrypted when the block is
    // encrypted; throws std::invalid_argument when they cannot be decrypted.
    std::string_view sentBytes(const KeyCipher& cipher);
    // The first blockSize bytes of sentBytes(): what the file holds at the block's offset.
    std::string_view plainBytes(const KeyCipher& cipher) { return sentBytes(cipher).substr(0, m_block.size); }

    // {"offset": offset, "md5": md5, "msg": "ok"} plus "fields" when `fields` is not null.
    static Reply answer(Json::Value offset, const std::string& md5, const Json::Value& fields = Json::Value());

private:
    static Block blockOf(const ReceivedRequest& request);
    static std::string_view filePartOf(const MultipartParser& form, const Block& block);
    static UploadPaths pathsOf(const MultipartParser& form);

    const ReceivedRequest& m_request;
    Block m_block;
    MultipartParser m_form;
    std::string_view m_filePart;
    UploadPaths m_paths;
    std::optional<std::string> m_decrypted;
};

}  // namespace contract
