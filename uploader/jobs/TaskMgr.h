#pragma once

#include <memory>
#include <string>

#include "engine/JobRegistry.h"

class Dispatcher;

namespace quorel {

class FileData;
class FolderData;
class UploadJob;

// The program's workers by item id, over all its connections. Every accepted command registers
// its worker at once; the worker's stage then waits for its turn in the process's stage queue.
// One id never runs twice: a command for an id whose worker still runs (from any connection,
// open or closed) hands that worker to the connection that sent it instead. Held by shared
// pointer: workers reach it weakly to leave it.
class TaskMgr : public std::enable_shared_from_this<TaskMgr> {
public:
    TaskMgr() = default;
    TaskMgr(const TaskMgr&) = delete;
    TaskMgr& operator=(const TaskMgr&) = delete;

    // Each starts a worker for the record's id that reports to `connection`, or hands the
    // worker already running for that id to `connection`. The two stages of a file, each a job
    // of its own.
    void check(const std::shared_ptr<FileData>& f, const std::shared_ptr<Dispatcher>& connection);
    void post(const std::shared_ptr<FileData>& f, const std::shared_ptr<Dispatcher>& connection);
    // The three stages of a folder, each a job of its own.
    void scan_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection);
    void check_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection);
    void post_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection);
    // Hands the worker of `id` to `connection`; false when none runs.
    bool handTo(const std::string& id, const std::shared_ptr<Dispatcher>& connection);
    // Stops the worker of `id` when it reports to `connection`; it leaves the table when it has
    // ended. An unknown id does nothing.
    void stop(const std::string& id, bool tip, const Dispatcher& connection);
    // Removes the entry of `id` only when it still holds `w` (a worker ending on its own).
    void freeFile(const std::string& id, const UploadJob* w);
    // True while a worker is registered for `id`.
    bool running(const std::string& id) const;

private:
    // Registers `w` under its record's id and starts it, unless a worker already runs for that id:
    // that one is handed to `connection` instead.
    void launch(const std::shared_ptr<UploadJob>& w, const std::shared_ptr<Dispatcher>& connection);

    engine::JobRegistry<UploadJob, Dispatcher> m_works{"upload"};
};

}  // namespace quorel
