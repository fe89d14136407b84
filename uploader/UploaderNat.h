#pragma once

#include <string>

#include <json/json.h>

#include "shell/Dispatcher.h"
#include "uploader/AppConfig.h"

namespace quorel {

// The uploader's dispatcher of one page connection: its configuration and command table.
class UploaderNat : public Dispatcher {
public:
    UploaderNat();

    // The file dialog's name filter for a "FileFilter" text: "jpg,png" gives
    // "*.jpg *.png;;*.jpg;;*.png"; a blank text or "*" gives "Any files(*)".
    static std::string combinFilter(const std::string& filter);

    const AppConfig& config() const { return m_cfg; }
    // Most files taken from one file-dialog selection; 0 or less means no limit.
    int filesLimit() const { return m_filesLimit; }
    const std::string& fileFilter() const { return m_FileFilter; }

private:
    struct InitValues;

    void bindMethods();
    // Applies the page's "config" once per connection and answers "load_complete".
    void init(Json::Value& v);
    // Reads every key first, so a key of the wrong JSON kind throws before anything changes.
    InitValues readInit(const Json::Value& cfg) const;
    void applyInit(const InitValues& values);
    void stop_queue(Json::Value& v);

    int m_filesLimit = 0;
    std::string m_FileFilter = "Any files(*)";
    AppConfig m_cfg;
};

}  // namespace quorel
