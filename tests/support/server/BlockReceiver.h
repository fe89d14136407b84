#pragma once

#include <string>
#include <string_view>

#include "server/contract/BlockPost.h"
#include "server/contract/KeyCipher.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/UploadStore.h"

namespace testserver {

// POST /upload: checks one block post (headers, form, token), decrypts it when it is encrypted,
// stores its plain bytes at its offset and answers {"offset","md5","msg"}, unless the failure
// plan asks for another answer.
class BlockReceiver {
public:
    BlockReceiver(UploadStore& store, FailurePlan& plan, const contract::KeyCipher& cipher);

    contract::Reply receive(const contract::ReceivedRequest& request);

private:
    contract::Reply failureReply(FailureMode mode, contract::BlockPost& post, const std::string& md5);
    contract::Reply accept(contract::BlockPost& post, const std::string& md5, bool offsetAsString);
    contract::Reply answer(const contract::BlockPost::Block& block, Json::Value offset, const std::string& md5) const;

    UploadStore& m_store;
    FailurePlan& m_plan;
    const contract::KeyCipher& m_cipher;
};

}  // namespace testserver
