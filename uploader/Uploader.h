#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

#include "core/threading/StageThread.h"
#include "uploader/AppConfig.h"
#include "uploader/BizErrorCode.h"
#include "uploader/FileData.h"
#include "uploader/UperSpeeder.h"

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
class Uploader : public std::enable_shared_from_this<Uploader> {
public:
    Uploader(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);
    virtual ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // The record, whose configuration copy the worker reads for its whole run.
    void setItem(std::shared_ptr<FileData> f);
    const std::shared_ptr<FileData>& getItem() const { return m_file; }

    // Does nothing for a file.
    virtual void scan() {}
    // Starts the hash stage (called on the GUI thread).
    virtual void check();
    // Starts the upload stage (called on the GUI thread).
    virtual void post();
    // Stops the running stage and waits for it at most 2 seconds; a stage still waiting for its
    // turn leaves the queue and ends at once. With `tip` false the stage ends without an event.
    virtual void stop(bool tip);
    bool stoped() const { return m_stoped->load(); }
    // Waits until no stage runs; false when `timeout` passed first.
    bool waitEnd(std::chrono::milliseconds timeout);
    // From now on the worker's events go to `connection` (a reloaded page, another tab): a stage
    // still waiting tells it its place, and a stop under way ends with its stop event.
    void handTo(const std::shared_ptr<Dispatcher>& connection);
    bool reportsTo(const Dispatcher& connection) const;

protected:
    // The code of a file that cannot be uploaded at all (empty, or over the page's limit).
    virtual std::optional<BizErrorCode> checkLenLoc() const;
    std::optional<BizErrorCode> safeCheck() const;

    virtual void post_error(unsigned short code, const std::string& msg);
    virtual void post_complete();
    virtual void post_process();
    virtual void post_stoped();
    virtual void md5_process(int percent);
    virtual void md5_error(unsigned short code);
    virtual void md5_complete(const std::string& md5);

    void sendEvent(const char* name, Json::Value v = Json::Value(Json::objectValue)) const;
    // Leaves the task manager's table (only while it still holds this worker).
    void unregister();
    // Queues a stage; when its turn comes, runs `body` on the stage thread, which holds the
    // worker and the stage's slot until the body has returned. `body` turns its own failures
    // into events; an exception that still escapes is logged.
    void startStage(std::function<void()> body);
    // Ends a stage that was stopped before its turn came, as a stop before any work.
    void endUnstarted();

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<std::atomic_bool> m_stoped;
    std::shared_ptr<std::atomic_bool> m_stopManual;
    std::atomic<bool> errors{false};
    std::atomic<unsigned> errCode{0};
    std::string errMsg;
    std::atomic<bool> m_stopTip{true};
    std::atomic<bool> m_working{false};
    UperSpeeder m_speed;
    std::shared_ptr<JobRoute> m_route;
    std::weak_ptr<TaskMgr> m_tsk;

private:
    // How an upload ended: all sent; stopped or failed on the way (the resume file is kept);
    // refused before any block (nothing to resume); or sent while the file changed (what the
    // server holds is no version of it: the resume file goes).
    enum class Outcome { Complete, Incomplete, Refused, Changed };
    struct PostEnd {
        Outcome outcome = Outcome::Incomplete;
        unsigned short code = errPost;
    };

    void endStage();

    void hashStage();
    unsigned short hashFailureCode() const;
    void uploadStage();
    PostEnd upload();
    // True when every block was sent; `changed` tells whether the file was written meanwhile.
    bool sendBlocks(bool& changed);
    void failBlock(unsigned short code, const std::string& msg);
    void finishPost(const PostEnd& end);
    void saveResume();
    void deleteResume();

    StageThread t_post;
    std::mutex m_stageMt;
    std::condition_variable m_stageCv;
    bool m_stageRunning = false;
};

}  // namespace quorel
