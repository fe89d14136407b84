#pragma once

#include <memory>
#include <string>

#include "engine/JobRegistry.h"

class Dispatcher;

namespace brannix {

class DownJob;

// The program's downloads by item id, over all its connections. Every download is registered as
// soon as its command arrives and then waits for its turn in the process's stage queue; one id
// never runs twice at once: a command for an id whose download still runs (from any connection,
// open or closed) hands that download to the connection that sent it instead. Held by shared
// pointer: workers reach it weakly to leave it.
class TaskMgr : public std::enable_shared_from_this<TaskMgr> {
public:
    // Registers `worker` under its record's id and starts it, unless a download already runs for
    // that id: that one is handed to `connection` instead.
    void start(const std::shared_ptr<DownJob>& worker, const std::shared_ptr<Dispatcher>& connection);
    // Hands the download of `id` to `connection`; false when none runs.
    bool handTo(const std::string& id, const std::shared_ptr<Dispatcher>& connection);
    // Removes the entry of `id` while it still holds `worker` (a worker ending on its own).
    void freeWorker(const std::string& id, const DownJob* worker);
    // Stops the download of `id` when it reports to `connection`; it leaves the table when its
    // thread ends. An unknown id does nothing.
    void stop(const std::string& id, bool tip, const Dispatcher& connection);
    bool running(const std::string& id) const;

private:
    engine::JobRegistry<DownJob, Dispatcher> m_works{"download"};
};

}  // namespace brannix
