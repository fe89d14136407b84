/*
 * Implements the shared job base. The constructor binds the record, a configuration (the record's
 * own or a default one), the event route and a weak link to the task manager. Stages are queued on
 * the process's stage queue with a wait notice for the record's id. When a stage ends, sendEnd
 * maps its Outcome to the subclass's complete or error event or to the shared stop event.
 * unregister clears m_working and takes the job out of the task manager's table. handTo moves the
 * route and then re-announces the waiting place to the new connection.
 */
#include "uploader/jobs/UploadJob.h"

#include <filesystem>

#include <boost/filesystem/exception.hpp>
#include "core/util/LogText.h"
#include "shell/app/AppBiz.h"
#include "shell/channel/Dispatcher.h"
#include "shell/channel/JobRoute.h"
#include "uploader/BizErrorCode.h"
#include "uploader/jobs/TaskMgr.h"

namespace quorel {

namespace Events = engine::Events;

UploadJob::UploadJob(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk, std::shared_ptr<FileData> item)
    : engine::Job(AppBiz::instance().stages()),
      m_file(std::move(item)),
      m_cfg(m_file->m_cfg ? m_file->m_cfg : std::make_shared<const AppConfig>()),
      m_route(std::move(route)),
      m_tsk(std::move(tsk))
{
}

UploadJob::~UploadJob() = default;

bool UploadJob::fileFault(const std::exception& error)
{
    return dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr ||
           dynamic_cast<const boost::filesystem::filesystem_error*>(&error) != nullptr;
}

std::optional<BizErrorCode> UploadJob::refusal() const
{
    // This check comes first, so a record of length 0 or less is refused even when no custom limit
    // is set. A limit below 1 means no limit, and the limit applies only to files: with a limit of
    // 1000, a 1500-byte file gets errSizeMax, while a folder of 5000 bytes passes.
    if (m_file->m_lenLoc <= 0) return errSizeZero;
    const std::int64_t limit = m_cfg->getSizeCustom();
    if (limit >= 1 && m_file->m_isFile && m_file->m_lenLoc > limit) return errSizeMax;
    return std::nullopt;
}

void UploadJob::queueStage(std::function<Outcome()> body)
{
    startStage(std::move(body), m_route->waitNotice(m_file->m_id));
}

UploadJob::Outcome UploadJob::stopOutcome() const
{
    return stopState().tip() ? Outcome::stopped() : Outcome::silent();
}

void UploadJob::handTo(const std::shared_ptr<Dispatcher>& connection)
{
    // The route is switched first, so the wait notice built next is sent to the new connection.
    m_route->handTo(connection);
    handOver(m_route->waitNotice(m_file->m_id));
}

bool UploadJob::reportsTo(const Dispatcher& connection) const
{
    return m_route->ownedBy(connection);
}

void UploadJob::unregister()
{
    m_working = false;
    // A task manager that is already gone is skipped. Passing this lets freeFile leave alone an
    // entry now held by another worker for the same id.
    if (std::shared_ptr<TaskMgr> tsk = m_tsk.lock()) tsk->freeFile(m_file->m_id, this);
}

// A failure that escapes a stage still ends it with its error event: the page must not wait for
// an end that never comes.
UploadJob::Outcome UploadJob::failure(const std::exception& error) const
{
    return Outcome::error(fileFault(error) ? errReadFileLoc : errPost);
}

std::string UploadJob::logName() const
{
    return "upload " + LogText::clip(m_file->m_id);
}

void UploadJob::sendEvent(const Json::Value& event) const
{
    // Without a route, events are dropped.
    if (m_route) m_route->sendJson(event);
}

void UploadJob::sendEnd(const Outcome& outcome)
{
    switch (outcome.ending) {
    case Ending::Complete:
        sendComplete();
        break;
    case Ending::Error:
        sendError(outcome.code);
        break;
    case Ending::Stopped:
        post_stoped();
        break;
    case Ending::Silent:
        break;
    }
}

void UploadJob::post_stoped()
{
    sendEvent(Events::postStoped(m_file->m_id));
}

}  // namespace quorel
