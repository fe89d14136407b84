#pragma once

#include <optional>
#include <string>

#include <json/json.h>

// The page's security choices: `encrypt` encrypts upload blocks and decodes server paths;
// `token` sends request tokens. The downloader stores them without acting on them.
struct SecurityConfig {
    bool encrypt = false;
    bool token = false;

    // What a page's "security" object sets.
    struct Update;
    // Reads a present, non-empty "security" object; nothing when it is absent or empty.
    // Wrong member kinds throw.
    static std::optional<Update> read(const Json::Value& security);
};

struct SecurityConfig::Update {
    SecurityConfig flags;
    // The connection key: a non-empty "key" decoded with the default key.
    std::optional<std::string> key;
};
