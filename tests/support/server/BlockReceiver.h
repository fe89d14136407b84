#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/KeyCipher.h"
#include "tests/support/server/MultipartParser.h"
#include "tests/support/server/ReceivedRequest.h"
#include "tests/support/server/Reply.h"
#include "tests/support/server/UploadStore.h"

namespace testserver {

// POST /upload: checks one block post (headers, form, token), decrypts it when it is encrypted,
// stores its plain bytes at its offset and answers {"offset","md5","msg"}, unless the failure
// plan asks for another answer.
class BlockReceiver {
public:
    BlockReceiver(UploadStore& store, FailurePlan& plan, const KeyCipher& cipher);

    Reply receive(const ReceivedRequest& request);

private:
    // The block headers, checked for presence and consistency, and the paths its form names.
    struct Block {
        std::string id;
        std::uint64_t offset = 0;
        std::int64_t index = 0;
        std::int64_t count = 0;
        std::uint64_t size = 0;
        std::uint64_t sizeCry = 0;
        bool encrypted = false;
        std::optional<std::string> md5;
        UploadPaths paths;
    };

    static Block blockOf(const ReceivedRequest& request);
    static std::string_view filePartOf(const MultipartParser& form, const Block& block);
    static UploadPaths pathsOf(const MultipartParser& form);
    bool tokenAccepted(const ReceivedRequest& request, const Block& block) const;
    Reply failureReply(FailureMode mode, const Block& block, const std::string& md5, std::string_view sent);
    Reply accept(const Block& block, const std::string& md5, std::string_view sent, bool offsetAsString);
    Reply answer(const Block& block, Json::Value offset, const std::string& md5) const;

    UploadStore& m_store;
    FailurePlan& m_plan;
    const KeyCipher& m_cipher;
};

}  // namespace testserver
