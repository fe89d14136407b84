#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "engine/command/Setting.h"
#include "engine/command/SettingReader.h"

namespace engine {

// Every setting of one command's configuration, declared once with where its value goes in
// `Config`. The settings are read in table order and stored all or nothing.
template <typename Config>
class SettingsTable {
public:
    // Puts a value into the configuration; none for a setting that is read (so that a wrong kind
    // still refuses the command) but not used, and for an object setting.
    using Store = void (*)(Config&, const SettingValue&);

    struct Entry {
        Setting setting;
        Store store;
    };

    SettingsTable(std::initializer_list<Entry> entries) : m_entries(entries) {}
    // The table with `more` after its own rows (settings declared once for both programs).
    SettingsTable with(const std::vector<Entry>& more) const
    {
        SettingsTable table(*this);
        table.m_entries.insert(table.m_entries.end(), more.begin(), more.end());
        return table;
    }

    // Reads every setting of `config` and then stores them into `into`; a value of a wrong
    // kind throws before anything is stored.
    void apply(const Json::Value& config, Config& into) const
    {
        std::vector<std::pair<Store, SettingValue>> values;
        SettingReader reader(config);
        for (const Entry& entry : m_entries) {
            std::optional<SettingValue> value = reader.read(entry.setting);
            if (value && entry.store) values.emplace_back(entry.store, std::move(*value));
        }
        for (const auto& [store, value] : values) store(into, value);
    }

    // One row per setting: name, kind, default and bounds, as the README lists them.
    std::vector<std::array<std::string, 4>> rows() const
    {
        std::vector<std::array<std::string, 4>> rows;
        for (const Entry& entry : m_entries) {
            const Setting& s = entry.setting;
            const bool unused = !entry.store && !s.isObject();
            rows.push_back({s.name(), s.kindText() + (unused ? ", not used" : ""), s.defaultText(), s.boundsText()});
        }
        return rows;
    }

private:
    std::vector<Entry> m_entries;
};

}  // namespace engine
