#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <json/json.h>

namespace engine {

// A value read for a setting: a flag, a number or a text.
using SettingValue = std::variant<bool, std::int64_t, std::string>;

// One setting of a command's configuration object, as the page sends it: its name, how its value
// is read, its default and its bounds. A member of an object setting is named "Object.member" and
// follows its object in a table.
class Setting {
public:
    enum class Kind {
        Text,            // a string; a number or boolean is taken as its text; any other kind refuses
        Bool,            // a boolean; a number counts as true when not 0, null as false; a text refuses
        Integer,         // an integral number (IntMember), brought within the bounds; any other kind refuses
        LeadingInteger,  // a Text whose leading decimal integer (0 without one) is brought within the bounds
        Key,             // a Text of cipher under the default key, decoded; an empty one keeps the key
        Object,          // an object of member settings; null counts as absent
        FilledObject     // an object of member settings; null and an empty object or array count as absent
    };
    // What an absent setting (or every member of an absent object) does: take its default or
    // keep the value it had.
    enum class WhenAbsent { Default, Keep };

    static Setting text(const char* name, const char* fallback);
    static Setting boolean(const char* name, bool fallback);
    static Setting integer(const char* name, std::int64_t fallback, std::int64_t min, std::int64_t max);
    static Setting leadingInteger(const char* name, std::int64_t fallback, std::int64_t min, std::int64_t max);
    static Setting key(const char* name);
    static Setting object(const char* name, WhenAbsent whenAbsent);
    static Setting filledObject(const char* name, WhenAbsent whenAbsent);
    // This setting, kept as it was when the page leaves it out.
    Setting keptWhenAbsent() const;

    const std::string& name() const { return m_name; }
    Kind kind() const { return m_kind; }
    WhenAbsent whenAbsent() const { return m_whenAbsent; }
    bool isObject() const { return m_kind == Kind::Object || m_kind == Kind::FilledObject; }
    // The object a member belongs to ("Proxy" of "Proxy.url"); empty for a top-level setting.
    std::string objectName() const;
    // The default, as a member of an absent object of WhenAbsent::Default takes it.
    const SettingValue& fallback() const { return m_fallback; }

    // The value of this setting in `object` (the configuration, or the object this is a member
    // of); nothing when the setting keeps its value. A value of a wrong kind throws.
    std::optional<SettingValue> read(const Json::Value& object) const;
    // Whether `value` (the object setting itself) counts as present.
    bool present(const Json::Value& value) const;

    // How the setting reads, its default and its bounds, as the README lists them.
    std::string kindText() const;
    std::string defaultText() const;
    std::string boundsText() const;

private:
    Setting(const char* name, Kind kind, SettingValue fallback, std::int64_t min, std::int64_t max,
            WhenAbsent whenAbsent);

    // The member's own name: "url" of "Proxy.url".
    std::string key() const;

    std::string m_name;
    Kind m_kind;
    SettingValue m_fallback;
    std::int64_t m_min;
    std::int64_t m_max;
    WhenAbsent m_whenAbsent;
};

// The value of a setting of a known kind.
bool flagOf(const SettingValue& value);
std::int64_t numberOf(const SettingValue& value);
int intOf(const SettingValue& value);
const std::string& textOf(const SettingValue& value);

}  // namespace engine
