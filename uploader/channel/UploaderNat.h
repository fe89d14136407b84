#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "shell/channel/Dispatcher.h"
#include "shell/desktop/SelectionTarget.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/channel/CommandReader.h"

class SingleData;

namespace quorel {

class FolderData;
class Selection;
class TaskMgr;

// The uploader's dispatcher of one page connection: its configuration, the folders its page
// selected, and its command table. Work goes to the program's task manager, shared by every
// connection. The window's dialogs and paste call back through SelectionTarget.
class UploaderNat : public Dispatcher, public SelectionTarget {
public:
    // A dispatcher with a task manager of its own (a program of one connection).
    UploaderNat();
    explicit UploaderNat(std::shared_ptr<TaskMgr> tasks);
    ~UploaderNat() override;

    // The file dialog's name filter for a "FileFilter" text: "jpg,png" gives
    // "*.jpg *.png;;*.jpg;;*.png"; a blank text or "*" gives "Any files(*)".
    static std::string combinFilter(const std::string& filter);

    const AppConfig& config() const { return m_cfg; }
    // A read-only copy of the configuration as it is now, for records and workers.
    std::shared_ptr<const AppConfig> configSnapshot() const;
    // Most files taken from one file-dialog selection; 0 or less means no limit.
    int filesLimit() const { return m_cfg.m_filesLimit; }
    const std::string& fileFilter() const { return m_FileFilter; }
    // Keeps a folder record the page selected, where the folder commands of this connection
    // find it by id; the one kept with `id`, or null. GUI thread only.
    void keepFolder(std::shared_ptr<FolderData> fd);
    std::shared_ptr<FolderData> keptFolder(const std::string& id) const;

    // SelectionTarget, forwarded to the selection helper.
    std::string fileDialogFilter() const override { return m_FileFilter; }
    std::string folderDialogTitle() const override { return "选择文件夹"; }
    std::string folderDialogStart() const override { return std::string(); }
    void selFiles(const std::vector<std::string>& paths) override;
    void selFolder(const std::string& path) override;
    void pastePaths(const std::vector<std::string>& paths) override;

private:
    void bindMethods();
    // Applies the page's "config" once per connection and answers "load_complete"; a setting of
    // a wrong kind throws before anything changes.
    void init(Json::Value& v);

    void open_files(Json::Value& v);
    void open_folders(Json::Value& v);
    void paste_files(Json::Value& v);
    void add_file(Json::Value& v);
    // A "pathLoc" that names nothing is answered with "add_folder_error".
    void add_folder(Json::Value& v);
    // A command its reader refuses ends at once: "check_file" with "md5_error", "post_file" and
    // "post_folder" with "post_error" and an empty message, carrying the reader's code. A file
    // command for an item whose worker runs takes that worker over, whatever it holds.
    void check_file(Json::Value& v);
    void post_file(Json::Value& v);
    // The folder commands find the folder among the records the page selected; an unknown id
    // does nothing.
    void scan_folder(Json::Value& v);
    void check_folder(Json::Value& v);
    void post_folder(Json::Value& v);
    // "update_folder" and "update_childs" change the folder's record and database: while a stage
    // of the folder runs they are refused with "update_folder_error" / "update_childs_error".
    void update_folder(Json::Value& v);
    void update_childs(Json::Value& v);
    // The event of a folder command refused while a stage of the folder runs: its id and why.
    using BusyEvent = Json::Value (*)(const std::string& id, const std::string& msg);
    // False (and the refusal sent) while a worker runs for `id`.
    bool folderIdle(const std::string& id, BusyEvent busy);
    void del_folder(Json::Value& v);
    std::shared_ptr<FolderData> cachedFolder(const Json::Value& v) const;
    // True when a worker runs for the command's "id": it was handed to this connection.
    bool takenOver(const Json::Value& v);
    // Stops a worker that reports to this connection; runs also after the connection closed.
    void stop_file(Json::Value& v);
    void stop_queue(Json::Value& v);
    // Deletes a selected folder's database; a stage of the folder that runs for this connection
    // is stopped first, and the database of a folder whose stage still runs is kept.
    void del_file(Json::Value& v);
    // The window's selection request for this connection.
    SingleData selection();

    std::string m_FileFilter = "Any files(*)";
    AppConfig m_cfg;
    // Reads the commands against `m_cfg` as it is when each arrives.
    CommandReader m_reader;
    std::shared_ptr<TaskMgr> m_tsk;
    std::list<std::shared_ptr<FolderData>> m_folders;
    std::unique_ptr<Selection> m_seler;
};

}  // namespace quorel
