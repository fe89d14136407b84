#pragma once

#include <string>

#include <json/json.h>

#include "downloader/AppConfig.h"
#include "shell/Dispatcher.h"

namespace brannix {

// The downloader's dispatcher of one page connection: its configuration and command table.
class DownNat : public Dispatcher {
public:
    DownNat();

    // Sets the default download folder (the folder dialog's choice).
    void setFolder(const std::string& v) { m_cfg.setFolder(v); }
    const AppConfig& config() const { return m_cfg; }

private:
    struct InitValues;

    void bindMethods();
    // Applies the page's "config" (every time it is sent) and answers "load_complete".
    void init(Json::Value& v);
    // Reads every key first, so a key of the wrong JSON kind throws before anything changes.
    InitValues readInit(const Json::Value& cfg) const;
    void applyInit(const InitValues& values);

    AppConfig m_cfg;
};

}  // namespace brannix
