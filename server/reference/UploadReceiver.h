#pragma once

#include <string>

#include "server/contract/BlockPost.h"
#include "server/contract/KeyCipher.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/reference/UploadLedger.h"

namespace refserver {

// POST /upload: one block as quorel posts it, checked (headers, form, token) and decrypted as
// the test server does, its plain bytes written at their offset of DATA/<pathSvr>; answered
// {"offset","md5","msg":"ok"}. The block that makes its file whole is answered 422 when the
// file's MD5 differs from the "md5" the block declares (the upload then starts again). A
// folder's file sends its "pathSvr" encrypted when its blocks are: it is decrypted before use.
class UploadReceiver {
public:
    UploadReceiver(UploadLedger& ledger, const contract::KeyCipher& cipher);

    contract::Reply receive(const contract::ReceivedRequest& request);

private:
    // The block's file below the data folder.
    std::string pathSvrOf(const contract::BlockPost& post) const;

    UploadLedger& m_ledger;
    const contract::KeyCipher& m_cipher;
};

}  // namespace refserver
