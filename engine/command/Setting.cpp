/*
 * Describes one configuration setting and reads its value from a JSON object. The factories fix a
 * kind, a default held in the variant, integer bounds and whether an absent value falls back or is
 * kept. read converts the member by kind, and kindText, defaultText and boundsText describe the
 * same setting for a table. Object kinds carry no value of their own: read yields nothing for
 * them, and present judges whether such an object was given.
 */
#include "engine/command/Setting.h"

#include <algorithm>

#include "engine/command/CryptTool.h"
#include "engine/command/IntMember.h"
#include "engine/command/JsonTool.h"

namespace engine {

Setting::Setting(const char* name, Kind kind, SettingValue fallback, std::int64_t min, std::int64_t max,
                 WhenAbsent whenAbsent)
    : m_name(name), m_kind(kind), m_fallback(std::move(fallback)), m_min(min), m_max(max), m_whenAbsent(whenAbsent)
{
}

Setting Setting::text(const char* name, const char* fallback)
{
    return Setting(name, Kind::Text, std::string(fallback), 0, 0, WhenAbsent::Default);
}

Setting Setting::boolean(const char* name, bool fallback)
{
    return Setting(name, Kind::Bool, fallback, 0, 0, WhenAbsent::Default);
}

Setting Setting::integer(const char* name, std::int64_t fallback, std::int64_t min, std::int64_t max)
{
    return Setting(name, Kind::Integer, fallback, min, max, WhenAbsent::Default);
}

Setting Setting::leadingInteger(const char* name, std::int64_t fallback, std::int64_t min, std::int64_t max)
{
    return Setting(name, Kind::LeadingInteger, fallback, min, max, WhenAbsent::Default);
}

// A key always keeps its value when absent. Its empty fallback is never used, since an absent or
// empty cipher yields nothing in read.
Setting Setting::key(const char* name)
{
    return Setting(name, Kind::Key, std::string(), 0, 0, WhenAbsent::Keep);
}

Setting Setting::object(const char* name, WhenAbsent whenAbsent)
{
    return Setting(name, Kind::Object, std::string(), 0, 0, whenAbsent);
}

Setting Setting::filledObject(const char* name, WhenAbsent whenAbsent)
{
    return Setting(name, Kind::FilledObject, std::string(), 0, 0, whenAbsent);
}

Setting Setting::keptWhenAbsent() const
{
    Setting kept = *this;
    // The copy differs from this setting only in its absence rule.
    kept.m_whenAbsent = WhenAbsent::Keep;
    return kept;
}

std::string Setting::objectName() const
{
    // The name is split at its first dot, so "a.b.c" belongs to object "a" and has key "b.c".
    const std::size_t dot = m_name.find('.');
    return dot == std::string::npos ? std::string() : m_name.substr(0, dot);
}

std::string Setting::key() const
{
    const std::size_t dot = m_name.find('.');
    return dot == std::string::npos ? m_name : m_name.substr(dot + 1);
}

std::optional<SettingValue> Setting::read(const Json::Value& object) const
{
    const std::string name = key();
    // The absence test applies only when `object` is a JSON object. Any other value falls through
    // to the kind's conversion below.
    if (m_whenAbsent == WhenAbsent::Keep && object.isObject() && !object.isMember(name)) return std::nullopt;
    switch (m_kind) {
    case Kind::Text: return object.get(name, textOf(m_fallback)).asString();
    case Kind::Bool: return object.get(name, flagOf(m_fallback)).asBool();
    case Kind::Integer:
        return IntMember::read(object, name.c_str(), m_min, m_max).bounded(numberOf(m_fallback));
    case Kind::LeadingInteger: {
        // The default is turned into text so that an absent member goes through the same parse and
        // clamp. With fallback 5 and bounds 0 to 3, an absent member gives 3. std::clamp needs min
        // <= max.
        const std::string text = object.get(name, std::to_string(numberOf(m_fallback))).asString();
        return std::clamp(JsonTool::toInt64(Json::Value(text)), m_min, m_max);
    }
    case Kind::Key: {
        const std::string cipher = object.get(name, "").asString();
        // An empty or absent cipher yields nothing, so the stored key stays as it was.
        if (cipher.empty()) return std::nullopt;
        return CryptTool().decode(cipher);
    }
    case Kind::Object:
    case Kind::FilledObject: break;
    }
    // Object kinds give no value here; their members are read through SettingReader.
    return std::nullopt;
}

bool Setting::present(const Json::Value& value) const
{
    // For Object, only null counts as absent, so {} is present. For FilledObject, {} and [] count
    // as absent too.
    return m_kind == Kind::FilledObject ? !value.empty() : !value.isNull();
}

std::string Setting::kindText() const
{
    switch (m_kind) {
    case Kind::Text: return "text";
    case Kind::Bool: return "bool";
    case Kind::Integer: return "integer";
    case Kind::LeadingInteger: return "integer in a text";
    case Kind::Key: return "key (cipher text, never logged)";
    case Kind::Object: return "object";
    case Kind::FilledObject: return "object (empty: absent)";
    }
    return std::string();
}

std::string Setting::defaultText() const
{
    // Keep is checked before the kind, so keys and kept objects both read "kept".
    if (m_whenAbsent == WhenAbsent::Keep) return "kept";
    if (isObject()) return "members' defaults";
    switch (m_kind) {
    case Kind::Text: return "\"" + textOf(m_fallback) + "\"";
    case Kind::Bool: return flagOf(m_fallback) ? "true" : "false";
    case Kind::Integer:
    case Kind::LeadingInteger: return std::to_string(numberOf(m_fallback));
    default: return std::string();
    }
}

std::string Setting::boundsText() const
{
    if (m_kind != Kind::Integer && m_kind != Kind::LeadingInteger) return std::string();
    return std::to_string(m_min) + " to " + std::to_string(m_max);
}

bool flagOf(const SettingValue& value)
{
    // std::get throws bad_variant_access when the variant holds another kind.
    return std::get<bool>(value);
}

std::int64_t numberOf(const SettingValue& value)
{
    return std::get<std::int64_t>(value);
}

int intOf(const SettingValue& value)
{
    // static_cast narrows the value without a check, so it fits an int only when the setting's
    // bounds do.
    return static_cast<int>(numberOf(value));
}

const std::string& textOf(const SettingValue& value)
{
    return std::get<std::string>(value);
}

}  // namespace engine
