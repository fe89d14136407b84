/*
 * Turns the page's security object into flags and an optional key, or nothing when the object is
 * empty or null.
 */
#include "engine/command/SecurityConfig.h"

#include "engine/command/CryptTool.h"

std::optional<SecurityConfig::Update> SecurityConfig::read(const Json::Value& security)
{
    if (security.empty()) return std::nullopt;
    Update update;
    // A missing "encrypt" or "token" reads as false.
    update.flags.encrypt = security.get("encrypt", false).asBool();
    update.flags.token = security.get("token", false).asBool();
    const std::string key = security.get("key", "").asString();
    // The key arrives encrypted and is decoded under the process's default key; an empty key
    // leaves `update.key` unset.
    if (!key.empty()) update.key = CryptTool().decode(key);
    return update;
}
