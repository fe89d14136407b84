/*
 * Keeps one connection's workers in a registry keyed by item id and starts their stages. Each
 * command builds an Uploader, or an FdUploader for a folder, that holds weak references to the
 * dispatcher and to this manager. The command registers the worker, then calls the requested
 * stage. Workers leave the registry through freeFile or freeFd, passing their own pointer. A
 * separate list under its own mutex caches records for lookup by id.
 */
#include "uploader/TaskMgr.h"

#include "shell/Dispatcher.h"
#include "uploader/FdUploader.h"
#include "uploader/FileData.h"
#include "uploader/FolderData.h"
#include "uploader/Uploader.h"

namespace quorel {

TaskMgr::TaskMgr(Dispatcher& nat) : m_nat(nat) {}

TaskMgr::~TaskMgr() = default;

std::shared_ptr<Uploader> TaskMgr::makeWorker(const std::shared_ptr<FileData>& f)
{
    // weak_from_this gives an empty reference unless the object is owned by a shared_ptr, so both
    // the dispatcher and this manager must be held that way before any command runs.
    auto w = std::make_shared<Uploader>(m_nat.weak_from_this(), weak_from_this());
    w->setItem(f);
    return w;
}

void TaskMgr::check(const std::shared_ptr<FileData>& f)
{
    std::shared_ptr<Uploader> w = makeWorker(f);
    // The result of add is not consulted: when the id is taken, the existing entry stays and this
    // worker still starts its hash stage.
    m_works.add(f->m_id, w);
    w->check();
}

void TaskMgr::post(const std::shared_ptr<FileData>& f)
{
    // The precheck avoids building a worker. add still decides: if the id is registered in
    // between, add returns false and post is never called.
    if (m_works.contains(f->m_id)) return;
    std::shared_ptr<Uploader> w = makeWorker(f);
    if (m_works.add(f->m_id, w)) w->post();
}

std::shared_ptr<Uploader> TaskMgr::registerFolder(const std::shared_ptr<FolderData>& fd)
{
    // The same precheck as post. registerFolder returns null when either this check or add_work
    // finds the id taken.
    if (m_works.contains(fd->m_id)) return nullptr;
    auto w = std::make_shared<FdUploader>(m_nat.weak_from_this(), weak_from_this());
    w->setItem(fd);
    return add_work(w) ? w : nullptr;
}

void TaskMgr::scan_folder(const std::shared_ptr<FolderData>& fd)
{
    // The three folder stages share registerFolder and differ only in the stage they call on the
    // worker.
    if (std::shared_ptr<Uploader> w = registerFolder(fd)) w->scan();
}

void TaskMgr::check_folder(const std::shared_ptr<FolderData>& fd)
{
    if (std::shared_ptr<Uploader> w = registerFolder(fd)) w->check();
}

void TaskMgr::post_folder(const std::shared_ptr<FolderData>& fd)
{
    if (std::shared_ptr<Uploader> w = registerFolder(fd)) w->post();
}

bool TaskMgr::add_work(const std::shared_ptr<Uploader>& w)
{
    // The key is the record's id, so setItem must have been called on `w` first.
    return m_works.add(w->getItem()->m_id, w);
}

// The entry stays until the worker has ended and removed itself: a command for the id meanwhile
// is ignored, so a slow stop can never let a second worker open the same file or database. The
// table's lock is not held while stopping.
void TaskMgr::stop(const std::string& id, bool tip)
{
    // The shared pointer from find keeps the worker alive through stop, even if it frees its own
    // entry during the call.
    if (std::shared_ptr<Uploader> w = m_works.find(id)) w->stop(tip);
}

void TaskMgr::freeFile(const std::string& id, const Uploader* w)
{
    // The pointer is passed so that an old worker ending late cannot remove an entry that a newer
    // worker of the same id now holds.
    m_works.remove(id, w);
}

void TaskMgr::freeFd(const std::string& id, const Uploader* w)
{
    // Folder workers live in the same table, so they are removed the same way.
    freeFile(id, w);
}

bool TaskMgr::running(const std::string& id) const
{
    return m_works.contains(id);
}

void TaskMgr::add_cache(const std::shared_ptr<FileData>& f)
{
    std::lock_guard<std::mutex> lock(m_queue_mt);
    // There is no check for duplicates: a second record with an id already cached is appended, and
    // get_cache keeps returning the earlier one.
    m_queue.push_back(f);
}

std::shared_ptr<FileData> TaskMgr::get_cache(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(m_queue_mt);
    for (const std::shared_ptr<FileData>& f : m_queue)
        if (f->m_id == id) return f;
    return nullptr;
}

std::shared_ptr<FolderData> TaskMgr::get_folder(const std::string& id) const
{
    // Only the first cached record of the id is examined; if that one is a plain file record, the
    // cast gives null.
    return std::dynamic_pointer_cast<FolderData>(get_cache(id));
}

}  // namespace quorel
