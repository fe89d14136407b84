#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/WorkerRegistry.h"

class Dispatcher;

namespace brannix {

class FileData;
class FileDowner;

// One connection's downloads by item id. Every download is registered as soon as its command
// arrives and then waits for its turn in the process's stage queue; one id never runs twice at
// once. Held by shared pointer: workers reach it weakly, so one that outlives its connection
// finds it gone.
class TaskMgr : public std::enable_shared_from_this<TaskMgr> {
public:
    // Registers `worker` under its record's id; false when that id already has a running worker.
    bool addWorker(const std::shared_ptr<FileDowner>& worker);
    // Removes the entry of `id` while it still holds `worker` (a worker ending on its own).
    void freeWorker(const std::string& id, const FileDowner* worker);
    // Stops the worker of `id`, which leaves the table when its thread ends; an unknown id does
    // nothing.
    void stop(const std::string& id, bool tip);
    // Empties the queue of pending items.
    void taskClear();
    bool running(const std::string& id) const;

private:
    WorkerRegistry<FileDowner> m_works;
    std::mutex m_queue_mt;
    std::map<std::string, std::shared_ptr<FileData>> m_queue;
};

}  // namespace brannix
