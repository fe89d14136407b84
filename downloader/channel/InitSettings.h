#pragma once

#include "downloader/channel/AppConfig.h"
#include "engine/command/SettingsTable.h"

namespace brannix {

// Every setting of brannix's "init", once: how it is read, its default, its bounds and where it
// goes in the configuration.
class InitSettings {
public:
    static const engine::SettingsTable<AppConfig>& table();
};

}  // namespace brannix
