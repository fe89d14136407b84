#include "uploader/jobs/TaskMgr.h"

#include "shell/channel/JobRoute.h"
#include "uploader/jobs/FileHashJob.h"
#include "uploader/jobs/FilePostJob.h"
#include "uploader/jobs/FolderHashJob.h"
#include "uploader/jobs/FolderPostJob.h"
#include "uploader/jobs/FolderScanJob.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace {

std::shared_ptr<JobRoute> routeTo(const std::shared_ptr<Dispatcher>& connection)
{
    return std::make_shared<JobRoute>(connection);
}

}  // namespace

void TaskMgr::launch(const std::shared_ptr<UploadJob>& w, const std::shared_ptr<Dispatcher>& connection)
{
    m_works.launch(w->getItem()->m_id, w, connection, [](UploadJob& job) { job.start(); });
}

void TaskMgr::check(const std::shared_ptr<FileData>& f, const std::shared_ptr<Dispatcher>& connection)
{
    launch(std::make_shared<FileHashJob>(routeTo(connection), weak_from_this(), f), connection);
}

void TaskMgr::post(const std::shared_ptr<FileData>& f, const std::shared_ptr<Dispatcher>& connection)
{
    launch(std::make_shared<FilePostJob>(routeTo(connection), weak_from_this(), f), connection);
}

void TaskMgr::scan_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection)
{
    launch(std::make_shared<FolderScanJob>(routeTo(connection), weak_from_this(), fd), connection);
}

void TaskMgr::check_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection)
{
    launch(std::make_shared<FolderHashJob>(routeTo(connection), weak_from_this(), fd), connection);
}

void TaskMgr::post_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection)
{
    launch(std::make_shared<FolderPostJob>(routeTo(connection), weak_from_this(), fd), connection);
}

bool TaskMgr::handTo(const std::string& id, const std::shared_ptr<Dispatcher>& connection)
{
    return m_works.handTo(id, connection);
}

// The entry stays until the worker has ended and removed itself: a command for the id meanwhile
// is handed that worker, so a slow stop can never let a second worker open the same file or
// database. The table's lock is not held while stopping.
void TaskMgr::stop(const std::string& id, bool tip, const Dispatcher& connection)
{
    m_works.stop(id, tip, connection);
}

void TaskMgr::freeFile(const std::string& id, const UploadJob* w)
{
    m_works.remove(id, w);
}

bool TaskMgr::running(const std::string& id) const
{
    return m_works.contains(id);
}

}  // namespace quorel
