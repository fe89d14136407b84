#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "downloader/channel/AppConfig.h"
#include "downloader/channel/ItemReader.h"
#include "downloader/jobs/TaskMgr.h"
#include "shell/channel/Dispatcher.h"
#include "shell/desktop/FolderTarget.h"

namespace brannix {

class FileData;
class FileDowner;
class FolderData;

// The downloader's dispatcher of one page connection: its configuration and command table. Work
// goes to the program's task manager, shared by every connection. The window's folder dialog
// calls back through FolderTarget.
class DownNat : public Dispatcher, public FolderTarget {
public:
    // A dispatcher with a task manager of its own (a program of one connection).
    DownNat();
    explicit DownNat(std::shared_ptr<TaskMgr> tasks);

    // Sets the default download folder (the folder dialog's choice).
    void setFolder(const std::string& v) { m_cfg.setFolder(v); }
    const AppConfig& config() const { return m_cfg; }

    // FolderTarget: the download folder dialog, starting in the user's home folder; the chosen
    // folder becomes the download folder and goes back to the page as "open_folder".
    std::string folderDialogTitle() const override;
    std::string folderDialogStart() const override;
    void selFolder(const std::string& path) override;

private:
    // The reader of item commands under the configuration as it is now. Its refusals go to
    // the page as the command's "down_error" (the commands are bound with it).
    ItemReader reader() const;
    // A file record read from an item command and resumed from, or written to, its database.
    std::shared_ptr<FileData> readFile(const Json::Value& v) const;
    // A URL record read from a URL command and resumed from its database.
    std::shared_ptr<FileData> readUrl(const Json::Value& v) const;
    // True (logged) when a worker for the command's "id" is running: a second one would share
    // its file and database.
    bool alreadyRunning(const Json::Value& v) const;
    // True when a worker for the command's "id" is running: it was handed to this connection.
    bool takenOver(const Json::Value& v);
    // A worker of kind `Worker` for `file`, registered and started for this connection.
    template <typename Worker>
    void start(std::shared_ptr<FileData> file);
    // Sends `file`'s JSON form as the event `event` builds from it.
    void sendRecord(Json::Value (*event)(Json::Value record), const FileData& file);
    void init_file(Json::Value& v);
    void add_file(Json::Value& v);
    void down_file(Json::Value& v);
    void add_url(Json::Value& v);
    void down_url(Json::Value& v);
    void stop_file(Json::Value& v);
    void init_folder(Json::Value& v);
    void add_folder(Json::Value& v);
    void down_folder(Json::Value& v);
    // The download folder dialog (answered through selFolder).
    void open_folder(Json::Value& v);
    // Show the folder holding "pathLoc" (a download's file or folder) in the file manager.
    void open_path(Json::Value& v);
    void open_file(Json::Value& v);
    // Show the folder holding the file of folder database "folder" whose local path ends with
    // "file" (the first file when "file" is empty).
    void open_child(Json::Value& v);
    // "FolderClear": empties the folder of the record `v` describes (when it lies strictly
    // inside its download folder) and drops its old folder database, so it starts afresh.
    void clearFolder(const Json::Value& v);
    void add_urls(Json::Value& v);
    void add_json(Json::Value& v);
    void down_json(Json::Value& v);

    // A folder record read from a folder command and resumed from its database.
    std::shared_ptr<FolderData> readFolder(const Json::Value& v) const;
    // A URL-list folder record read from its command, its database built or found.
    std::shared_ptr<FolderData> readUrlList(const Json::Value& v) const;

    void bindMethods();
    // Applies the page's "config" (every time it is sent) and answers "load_complete"; a setting
    // of a wrong kind throws before anything changes.
    void init(Json::Value& v);

    AppConfig m_cfg;
    std::shared_ptr<TaskMgr> m_tsk;
};

}  // namespace brannix
