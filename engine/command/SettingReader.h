#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "engine/command/Setting.h"

namespace engine {

// Reads the settings of one configuration object in table order: an object setting is looked up
// once, and its members that follow are read from it, or take their defaults (or keep their
// values) when it is absent.
class SettingReader {
public:
    explicit SettingReader(const Json::Value& config) : m_config(config) {}

    // The value of `setting`; nothing for an object setting and for a value that is kept. A
    // value of a wrong kind throws.
    std::optional<SettingValue> read(const Setting& setting);

private:
    struct Object {
        std::string name;
        const Json::Value* value;
        bool present;
        Setting::WhenAbsent whenAbsent;
    };

    // The object setting read before, named `name`.
    const Object& object(const std::string& name) const;

    const Json::Value& m_config;
    std::vector<Object> m_objects;
};

}  // namespace engine
