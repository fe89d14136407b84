/*
 * Reads settings in table order and records each object setting's JSON value, presence and absence
 * rule, so that the member settings after it read from that object. A member of an absent object
 * keeps its value under Keep and takes its fallback otherwise. A member whose object was not
 * declared earlier throws logic_error.
 */
#include "engine/command/SettingReader.h"

#include <stdexcept>

namespace engine {

std::optional<SettingValue> SettingReader::read(const Setting& setting)
{
    if (setting.isObject()) {
        const Json::Value& value = m_config[setting.name()];
        m_objects.push_back({setting.name(), &value, setting.present(value), setting.whenAbsent()});
        return std::nullopt;
    }
    const std::string objectName = setting.objectName();
    if (objectName.empty()) return setting.read(m_config);
    const Object& owner = object(objectName);
    if (owner.present) return setting.read(*owner.value);
    if (owner.whenAbsent == Setting::WhenAbsent::Keep) return std::nullopt;
    return setting.fallback();
}

const SettingReader::Object& SettingReader::object(const std::string& name) const
{
    for (const Object& o : m_objects)
        if (o.name == name) return o;
    throw std::logic_error("setting object " + name + " is not declared before its members");
}

}  // namespace engine
