#pragma once

#include <atomic>
#include <cstdint>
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

// Carries one file through its hash stage ("check_file") or its upload stage ("post_file"),
// each on a thread of its own, and reports every step to the page. A stage waits in the
// process's stage queue until its turn ("stage_wait" tells the page its place), then starts its
// thread. The waiting entry, and then the thread, keep the worker alive; the worker removes itself
// from its task manager before it sends its final event. Its events go through its route to the
// connection that owns it now.
class Uploader : public engine::Job {
public:
    Uploader(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);
    ~Uploader() override;

    // The record, whose configuration copy the worker reads for its whole run.
    void setItem(std::shared_ptr<FileData> f);
    const std::shared_ptr<FileData>& getItem() const { return m_file; }

    // Does nothing for a file.
    virtual void scan() {}
    // Starts the hash stage (called on the GUI thread).
    virtual void check();
    // Starts the upload stage (called on the GUI thread).
    virtual void post();
    // From now on the worker's events go to `connection` (a reloaded page, another tab): a stage
    // still waiting tells it its place, and a stop under way ends with its stop event.
    void handTo(const std::shared_ptr<Dispatcher>& connection);
    bool reportsTo(const Dispatcher& connection) const;

protected:
    using Outcome = engine::Outcome;
    using Ending = engine::Outcome::Ending;
    // The stages a worker runs; the one started last decides the final event.
    enum class Stage { Scan, Hash, Post };

    // Queues `stage`, whose `body` runs on the stage thread at its turn.
    void queueStage(Stage stage, std::function<Outcome()> body);
    Stage stage() const { return m_stage; }
    // How a stage ends that a stop ended before its work was done: its stop event, or nothing
    // without "tip".
    Outcome stopOutcome() const;

    // The code of a file that cannot be uploaded at all (empty, or over the page's limit).
    virtual std::optional<BizErrorCode> checkLenLoc() const;
    std::optional<BizErrorCode> safeCheck() const;

    virtual void post_error(unsigned short code, const std::string& msg);
    virtual void post_complete();
    virtual void post_process();
    // The upload's progress as its speed meter writes it.
    engine::Events::Tick speedTick() const;
    virtual void post_stoped();
    virtual void md5_process(int percent);
    virtual void md5_error(unsigned short code);
    virtual void md5_complete(const std::string& md5);

    // Sends a built event to the page through the job's route.
    void sendEvent(const Json::Value& event) const;
    // Marks the worker idle and leaves the task manager's table (only while it still holds this
    // worker): a stage may start again before the final event goes out.
    void unregister() override;
    // An exception that escaped a stage's own handling (logged) ends it with its error event: 2 for
    // a file system failure, else 0.
    Outcome failure(const std::exception& error) const override;
    // After an upload: the speed reports stop, the resume file is written or goes.
    void settle(const Outcome& outcome) override;
    void sendEnd(const Outcome& outcome) override;
    std::string logName() const override;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    std::atomic<bool> errors{false};
    std::atomic<unsigned> errCode{0};
    std::string errMsg;
    std::atomic<bool> m_working{false};
    // Bytes sent against the file's size; the bytes of a resent block count again.
    engine::Progress m_progress{engine::Progress::Overrun::OneSecond};
    std::shared_ptr<JobRoute> m_route;
    std::weak_ptr<TaskMgr> m_tsk;

private:
    // How an upload ended: all sent; stopped or failed on the way (the resume file is kept);
    // refused before any block (nothing to resume); or sent while the file changed (what the
    // server holds is no version of it: the resume file goes).
    enum class Delivery { Complete, Incomplete, Refused, Changed };
    struct PostEnd {
        Delivery delivery = Delivery::Incomplete;
        unsigned short code = errPost;
    };

    Outcome hashStage();
    unsigned short hashFailureCode() const;
    Outcome uploadStage();
    PostEnd upload();
    // True when every block was sent; `changed` tells whether the file was written meanwhile.
    bool sendBlocks(bool& changed);
    void failBlock(unsigned short code, const std::string& msg);
    // How the upload ends for the page.
    Outcome postOutcome() const;
    void saveResume();
    void deleteResume();

    Stage m_stage = Stage::Hash;
    // The file's digest, once the hash stage computed it.
    std::string m_digest;
    PostEnd m_postEnd;
};

}  // namespace quorel
