#include "downloader/jobs/TaskMgr.h"

#include "downloader/jobs/DownJob.h"
#include "downloader/records/FileData.h"

namespace brannix {

void TaskMgr::start(const std::shared_ptr<DownJob>& worker, const std::shared_ptr<Dispatcher>& connection)
{
    m_works.launch(worker->getItem()->m_id, worker, connection, [](DownJob& w) { w.down(); });
}

bool TaskMgr::handTo(const std::string& id, const std::shared_ptr<Dispatcher>& connection)
{
    return m_works.handTo(id, connection);
}

void TaskMgr::freeWorker(const std::string& id, const DownJob* worker)
{
    m_works.remove(id, worker);
}

// The entry stays until the worker's thread has ended, so a new command for the same id cannot
// start a second download on the same file while a slow stop is still finishing.
void TaskMgr::stop(const std::string& id, bool tip, const Dispatcher& connection)
{
    m_works.stop(id, tip, connection);
}

bool TaskMgr::running(const std::string& id) const
{
    return m_works.contains(id);
}

}  // namespace brannix
