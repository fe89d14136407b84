#pragma once

#include <exception>
#include <memory>
#include <string>

#include <json/json.h>

#include "engine/Events.h"
#include "engine/Job.h"
#include "engine/Progress.h"

class Dispatcher;
class JobRoute;

namespace brannix {

class FileData;
class TaskMgr;

// A download the page started (a file, a URL, a folder, a URL list): its item, the route its
// events take to the connection that owns it now, and its entry in the task manager. Its one
// stage waits in the process's stage queue until its turn ("stage_wait" tells the page its
// place), fetches the item on its own thread and ends with one final event. The waiting entry,
// and then the stage thread, hold the job until it ends; the job leaves its task manager before
// it sends its final event.
class DownJob : public engine::Job {
public:
    DownJob(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);

    // Queues the download; its thread starts when its turn comes. Returns at once.
    void down();

    // The item the job downloads.
    void setItem(std::shared_ptr<FileData> file);
    const std::shared_ptr<FileData>& getItem() const { return m_file; }
    // From now on the job's events go to `connection` (a reloaded page, another tab): a download
    // still waiting tells it its place, and a stop under way ends with its stop event.
    void handTo(const std::shared_ptr<Dispatcher>& connection);
    bool reportsTo(const Dispatcher& connection) const;

protected:
    using Outcome = engine::Outcome;
    using Ending = engine::Outcome::Ending;

    // The work of the stage thread: fetches the item and tells how it ended.
    virtual Outcome run() = 0;
    // The code of an exception that ended a download's work: a file system failure is the
    // disk's (2), any other 0.
    static unsigned short failureCode(const std::exception& error);
    // How a stage that did not complete ends for the page: nothing without "tip", a stop when
    // the page asked for it, else `unfinished`, how the work itself ended.
    Outcome stopOutcome(const Outcome& unfinished) const;


    virtual void down_error(unsigned short code) = 0;
    virtual void down_complete() = 0;
    void down_stoped();
    // Sends a built event to the page through the job's route.
    void sendEvent(const Json::Value& event) const;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<JobRoute> m_route;

private:
    Outcome failure(const std::exception& error) const override;
    // Leaves the task manager's table (only while it still holds this job).
    void unregister() override;
    void sendEnd(const Outcome& outcome) override;
    std::string logName() const override;

    std::weak_ptr<TaskMgr> m_tsk;
};

}  // namespace brannix
