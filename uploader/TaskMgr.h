#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "shell/WorkerRegistry.h"

class Dispatcher;

namespace quorel {

class FileData;
class FolderData;
class Uploader;

// One connection's workers by item id, and the cache of folder records the page selected. Every
// accepted command registers its worker at once; the worker's stage then waits for its turn in
// the process's stage queue. One id never runs twice. Held by shared pointer: workers reach it
// weakly, so one that outlives its connection finds it gone.
class TaskMgr : public std::enable_shared_from_this<TaskMgr> {
public:
    // `nat` is the owning dispatcher; workers reach it only through a weak reference.
    explicit TaskMgr(Dispatcher& nat);
    ~TaskMgr();

    TaskMgr(const TaskMgr&) = delete;
    TaskMgr& operator=(const TaskMgr&) = delete;

    // Starts the hash stage of `f`; a running worker of the same id keeps its entry.
    void check(const std::shared_ptr<FileData>& f);
    // Starts the upload of `f` unless a worker for its id is registered.
    void post(const std::shared_ptr<FileData>& f);
    // The three stages of a folder; each does nothing while a worker for the folder's id is
    // registered.
    void scan_folder(const std::shared_ptr<FolderData>& fd);
    void check_folder(const std::shared_ptr<FolderData>& fd);
    void post_folder(const std::shared_ptr<FolderData>& fd);
    // Registers `w` under its record's id; false (and nothing changed) when the id is taken.
    bool add_work(const std::shared_ptr<Uploader>& w);
    // Stops the worker of `id`, which leaves the table when it has ended; an unknown id does nothing.
    void stop(const std::string& id, bool tip);
    // Removes the entry of `id` only when it still holds `w` (a worker ending on its own).
    void freeFile(const std::string& id, const Uploader* w);
    void freeFd(const std::string& id, const Uploader* w);
    // True while a worker is registered for `id`.
    bool running(const std::string& id) const;

    void add_cache(const std::shared_ptr<FileData>& f);
    // The first cached record with this id, or null.
    std::shared_ptr<FileData> get_cache(const std::string& id) const;
    // The cached folder record with this id, or null.
    std::shared_ptr<FolderData> get_folder(const std::string& id) const;

private:
    std::shared_ptr<Uploader> makeWorker(const std::shared_ptr<FileData>& f);
    // A folder worker registered under the folder's id, or null when the id is taken.
    std::shared_ptr<Uploader> registerFolder(const std::shared_ptr<FolderData>& fd);

    Dispatcher& m_nat;
    WorkerRegistry<Uploader> m_works;
    mutable std::mutex m_queue_mt;
    std::list<std::shared_ptr<FileData>> m_queue;
};

}  // namespace quorel
