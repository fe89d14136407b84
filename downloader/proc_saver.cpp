#include "downloader/proc_saver.h"

#include <optional>

#include "core/util/DateTime.h"
#include "downloader/FileData.h"
#include "downloader/FileDowner.h"
#include "downloader/FolderDowner.h"
#include "downloader/database/DbFolder.h"
#include "core/db/DbCon.h"
#include "downloader/database/DbFile.h"

namespace brannix {

using Vantor::Db::DbCon;

void proc_saver::init(std::mutex* mt, std::weak_ptr<FileDowner> uper, int tmSaveProcSeconds)
{
    m_mt = mt;
    m_uper = std::move(uper);
    m_periodMs = tmSaveProcSeconds > 0 ? static_cast<std::uint64_t>(tmSaveProcSeconds) * 1000 : 0;
    m_saved = false;
    m_tmPrev = 0;
}

void proc_saver::save(bool isFile)
{
    const std::uint64_t now = Vantor::System::DateTime::getTickCount();
    if (m_saved && now - m_tmPrev < m_periodMs) return;
    if (isFile) {
        save_file();
    } else {
        save_folder();
    }
    m_saved = true;
    m_tmPrev = now;
}

void proc_saver::save_file()
{
    const std::shared_ptr<FileDowner> uper = m_uper.lock();
    if (!uper || !m_mt) return;
    // Flushed before the lock is taken: blocks go on being handed out while the disk writes.
    const std::optional<SavePoint> point = uper->durablePoint();
    if (!point) return;
    std::lock_guard<std::mutex> lock(*m_mt);
    DbCon con;
    if (!uper->getItem()->openDatabase(con, false)) return;
    DbFile db(&con);
    uper->saveState(db, *point);
}

// The folder's own lists are read and cleared by the worker, under the same lock as its paging.
void proc_saver::save_folder()
{
    const std::shared_ptr<FolderDowner> folder = std::dynamic_pointer_cast<FolderDowner>(m_uper.lock());
    if (!folder || !m_mt) return;
    std::lock_guard<std::mutex> lock(*m_mt);
    DbCon con;
    if (!folder->getItem()->openDatabase(con, false)) return;
    DbFolder db(&con);
    folder->saveState(db);
}

}  // namespace brannix
