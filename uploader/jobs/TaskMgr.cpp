#include "uploader/jobs/TaskMgr.h"

#include "shell/channel/JobRoute.h"
#include "uploader/jobs/FdUploader.h"
#include "uploader/jobs/Uploader.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace quorel {

std::shared_ptr<Uploader> TaskMgr::fileWorker(const std::shared_ptr<FileData>& f,
                                              const std::shared_ptr<Dispatcher>& connection)
{
    auto w = std::make_shared<Uploader>(std::make_shared<JobRoute>(connection), weak_from_this());
    w->setItem(f);
    return w;
}

std::shared_ptr<Uploader> TaskMgr::folderWorker(const std::shared_ptr<FolderData>& fd,
                                                const std::shared_ptr<Dispatcher>& connection)
{
    auto w = std::make_shared<FdUploader>(std::make_shared<JobRoute>(connection), weak_from_this());
    w->setItem(fd);
    return w;
}

void TaskMgr::launch(const std::shared_ptr<Uploader>& w, const std::shared_ptr<Dispatcher>& connection,
                     void (Uploader::*begin)())
{
    m_works.launch(w->getItem()->m_id, w, connection, [begin](Uploader& worker) { (worker.*begin)(); });
}

void TaskMgr::check(const std::shared_ptr<FileData>& f, const std::shared_ptr<Dispatcher>& connection)
{
    launch(fileWorker(f, connection), connection, &Uploader::check);
}

void TaskMgr::post(const std::shared_ptr<FileData>& f, const std::shared_ptr<Dispatcher>& connection)
{
    launch(fileWorker(f, connection), connection, &Uploader::post);
}

void TaskMgr::scan_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection)
{
    launch(folderWorker(fd, connection), connection, &Uploader::scan);
}

void TaskMgr::check_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection)
{
    launch(folderWorker(fd, connection), connection, &Uploader::check);
}

void TaskMgr::post_folder(const std::shared_ptr<FolderData>& fd, const std::shared_ptr<Dispatcher>& connection)
{
    launch(folderWorker(fd, connection), connection, &Uploader::post);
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

void TaskMgr::freeFile(const std::string& id, const Uploader* w)
{
    m_works.remove(id, w);
}

bool TaskMgr::running(const std::string& id) const
{
    return m_works.contains(id);
}

}  // namespace quorel
