#pragma once

#include "engine/command/SettingsTable.h"
#include "uploader/channel/AppConfig.h"

namespace quorel {

// Every setting of quorel's "init", once: how it is read, its default, its bounds and where it
// goes in the configuration.
class InitSettings {
public:
    static const engine::SettingsTable<AppConfig>& table();
};

}  // namespace quorel
