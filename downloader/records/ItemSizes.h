#pragma once

#include <cstdint>
#include <optional>

#include <json/json.h>

#include "downloader/ErrorCode.h"

namespace brannix {

class AppConfig;

// The sizes of an item command, read and bounded before a record, its blocks or its database
// are built from them.
struct ItemSizes {
    std::int64_t lenSvr = 0;
    std::int64_t lenSvrSec = 0;
    std::int64_t lenLoc = 0;
    int blockSize = 0;
    // Why the item cannot be taken; nothing when every size is good.
    std::optional<ErrorCode> refusal;

    // Reads "lenSvr", "lenLocSec" and "lenLoc" (numbers or decimal text) and "blockSize" (a
    // number); absent members are 0. A member of a wrong kind or a negative one refuses the item
    // with errReadCfg (also a "blockSize" beyond 32 bits); otherwise a length over the built-in
    // file-size limit refuses it with errSizeMax: "lenSvr", "lenLoc", and "lenLocSec" when the
    // item is encrypted (the encrypted file is what is fetched).
    static ItemSizes read(const Json::Value& v, bool encrypt, const AppConfig& cfg);
};

}  // namespace brannix
