#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include "engine/Events.h"
#include "engine/Job.h"
#include "engine/Progress.h"
#include "uploader/BizErrorCode.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/records/FileData.h"

class Dispatcher;
class JobRoute;

namespace quorel {

class TaskMgr;

// What every quorel job shares: the record it carries (a file or a folder) with the configuration
// copy it reads for its whole run, the route of its events to the connection that owns it now,
// and its entry in its task manager. A job runs one stage: it waits in the process's stage queue
// until its turn ("stage_wait" tells the page its place), then runs on its stage thread. The
// waiting entry, and then the thread, keep the job alive; the job removes itself from its task
// manager before it sends its final event.
class UploadJob : public engine::Job {
public:
    // `item` is the record; its configuration copy, if it has one, is the one the job reads.
    UploadJob(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk, std::shared_ptr<FileData> item);
    ~UploadJob() override;

    // Queues the job's stage (called on the GUI thread, once).
    virtual void start() = 0;
    const std::shared_ptr<FileData>& getItem() const { return m_file; }
    // From now on the job's events go to `connection` (a reloaded page, another tab): a stage
    // still waiting tells it its place, and a stop under way ends with its stop event.
    void handTo(const std::shared_ptr<Dispatcher>& connection);
    bool reportsTo(const Dispatcher& connection) const;

protected:
    using Outcome = engine::Outcome;
    using Ending = engine::Outcome::Ending;

    // True for a failure of the file system (a read, a missing file).
    static bool fileFault(const std::exception& error);

    // The code of a record that cannot be uploaded at all: empty, or a file over the page's limit.
    std::optional<BizErrorCode> refusal() const;
    // Queues the job's stage, whose `body` runs on the stage thread at its turn.
    void queueStage(std::function<Outcome()> body);
    // How a stage ends that a stop ended before its work was done: its stop event, or nothing
    // without "tip".
    Outcome stopOutcome() const;

    // Sends a built event to the page through the job's route.
    void sendEvent(const Json::Value& event) const;
    void post_stoped();
    // A complete stage sends its own event, a failed one its error event; every stop ends with
    // "post_stoped".
    void sendEnd(const Outcome& outcome) final;
    virtual void sendComplete() = 0;
    virtual void sendError(unsigned short code) = 0;
    // Marks the job idle and leaves the task manager's table (only while it still holds this
    // job).
    void unregister() override;
    // An exception that escaped a stage's own handling (logged) ends it with its error event: 2 for
    // a file system failure, else 0.
    Outcome failure(const std::exception& error) const override;
    std::string logName() const override;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    // Set while a stage is queued or runs: a second start does nothing.
    std::atomic<bool> m_working{false};
    std::shared_ptr<JobRoute> m_route;
    std::weak_ptr<TaskMgr> m_tsk;
};

}  // namespace quorel
