/*
 * Holds the parts that every page download shares. It queues its stage with the route's wait
 * notice and can move its route to a new connection. It maps how the stage ended to one final
 * event and leaves the task manager's table. Subclasses supply run and the complete and error
 * events; routing and the stop event are handled here.
 */
#include "downloader/jobs/DownJob.h"

#include <filesystem>
#include <utility>

#include "core/util/LogText.h"
#include "downloader/ErrorCode.h"
#include "downloader/jobs/TaskMgr.h"
#include "downloader/records/FileData.h"
#include "engine/Events.h"
#include "shell/app/AppBiz.h"
#include "shell/channel/JobRoute.h"

namespace brannix {

DownJob::DownJob(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk)
    : engine::Job(AppBiz::instance().stages()), m_route(std::move(route)), m_tsk(std::move(tsk))
{
}

void DownJob::down()
{
    // The notice is built from the item's id, so setItem must come before down.
    startStage([this] { return run(); }, m_route->waitNotice(m_file->m_id));
}

void DownJob::setItem(std::shared_ptr<FileData> file)
{
    m_file = std::move(file);
}

void DownJob::handTo(const std::shared_ptr<Dispatcher>& connection)
{
    m_route->handTo(connection);
    // The route moves first, so the handover's notice and every later event reach the new
    // connection.
    handOver(m_route->waitNotice(m_file->m_id));
}

bool DownJob::reportsTo(const Dispatcher& connection) const
{
    return m_route->ownedBy(connection);
}

unsigned short DownJob::failureCode(const std::exception& error)
{
    const bool fileFault = dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr;
    return static_cast<unsigned short>(fileFault ? errReadFileLoc : errPost);
}

DownJob::Outcome DownJob::failure(const std::exception& error) const
{
    return Outcome::error(failureCode(error));
}

DownJob::Outcome DownJob::stopOutcome(const Outcome& unfinished) const
{
    if (!stopState().tip()) return Outcome::silent();
    if (stopState().manual()) return Outcome::stopped();
    return unfinished;
}

std::string DownJob::logName() const
{
    return "download " + LogText::clip(m_file->m_id);
}

void DownJob::sendEnd(const Outcome& outcome)
{
    switch (outcome.ending) {
    case Ending::Complete:
        down_complete();
        break;
    case Ending::Error:
        down_error(outcome.code);
        break;
    case Ending::Stopped:
        down_stoped();
        break;
    // A silent ending sends no final event at all.
    case Ending::Silent:
        break;
    }
}

void DownJob::down_stoped()
{
    sendEvent(engine::Events::downStoped(m_file->m_id));
}

void DownJob::sendEvent(const Json::Value& event) const
{
    m_route->sendJson(event);
}

void DownJob::unregister()
{
    // When the task manager is already gone, nothing is freed. The manager gets this pointer so
    // that it can tell whether its entry still holds this job.
    if (const std::shared_ptr<TaskMgr> tsk = m_tsk.lock()) tsk->freeWorker(m_file->m_id, this);
}

}  // namespace brannix
