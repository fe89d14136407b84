#pragma once

#include <optional>
#include <string>

#include <json/json.h>

namespace brannix {

// The optional "md5" of an item command: the MD5 the whole downloaded file must have.
class ItemDigest {
public:
    // The item's digest in lower case, empty when the item gives none (absent or null); nothing
    // when the value is not 32 hex digits (either case), which refuses the item.
    static std::optional<std::string> read(const Json::Value& item);
};

}  // namespace brannix
