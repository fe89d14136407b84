/*
 * Runs one file of a folder as a pool task. It checks whether the file may start, completes a
 * zero-length file at once, loads or creates the file's block database, then downloads. It reports
 * the end through its own signals, since it is built with no route and no task manager. It takes
 * its item and the folder's stop flag in its constructor, and the task's captured pointer keeps it
 * alive until its thread returns.
 */
#include "downloader/jobs/ChildDowner.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "core/util/LogText.h"
#include "downloader/ErrorCode.h"
#include "downloader/records/FileData.h"
#include "downloader/records/FolderData.h"

namespace brannix {

ChildDowner::ChildDowner(std::shared_ptr<FileData> file, std::shared_ptr<FolderData> folder,
                         std::shared_ptr<std::atomic_bool> stoped)
    : FileDowner(nullptr, {}), m_folder(std::move(folder))
{
    setItem(std::move(file));
    stopState().share(std::move(stoped));
    m_stopOnBlockError = false;
}

engine::Pool::Task ChildDowner::task()
{
    // The error state is reset each time a task is made, so a file that runs again does not start
    // with its last run's failure.
    errCode = 0;
    errors = false;
    return [self = std::static_pointer_cast<ChildDowner>(shared_from_this())] { self->down_thread(); };
}

void ChildDowner::down_thread()
{
    Outcome outcome;
    try {
        // A nonzero code ends the file as an error before any block database is opened or created.
        const unsigned short code = refusal();
        if (code != 0) {
            outcome = Outcome{Ending::Error, code};
        } else if (m_file->m_lenSvr == 0) {
            outcome = completeEmpty();
        } else if (!init()) {
            outcome = Outcome{Ending::Error, errReadCfg};
        } else {
            outcome = download();
        }
    } catch (const std::exception& e) {
        std::cerr << "folder file " << LogText::clip(m_file->m_id) << " failed: " << LogText::clip(e.what()) << std::endl;
        // A file system exception counts as a fault of the local disk; any other exception becomes
        // errPost.
        const bool fileFault = dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr;
        outcome = Outcome{Ending::Error, static_cast<unsigned short>(fileFault ? errReadFileLoc : errPost)};
    } catch (...) {
        outcome = Outcome{Ending::Error, errPost};
    }
    // The run is wrapped up before either signal, whatever the outcome. A stopped or silent ending
    // raises no signal, so the folder hears nothing for it.
    finishRun();
    try {
        if (outcome.ending == Ending::Complete) {
            entComplete();
        } else if (outcome.ending == Ending::Error) {
            entError(outcome.code);
        }
    } catch (const std::exception& e) {
        // The folder could not take the file's end: logged, and the folder's run goes on.
        std::cerr << "folder file " << LogText::clip(m_file->m_id) << ": its end was not recorded: " << LogText::clip(e.what())
                  << std::endl;
    }
}

unsigned short ChildDowner::refusal() const
{
    const FileData& file = *m_file;
    // The checks run in this order and the first failing one decides: a file that is too large and
    // was also never queried reports errChildSizeMax.
    if (file.config().fileSizeMax(file.m_lenSvr)) return errChildSizeMax;
    if (!file.m_queried) return errQueryFailure;
    if (file.m_existed) return errSameFile;
    if (file.m_nameLoc.empty() || file.m_pathLoc.empty()) return errNameEmpty;
    if (const std::optional<ErrorCode> refused = file.makeTargetFolder()) return *refused;
    if (isDiskFull()) return errDiskFull;
    return 0;
}

bool ChildDowner::init()
{
    std::error_code ignored;
    if (std::filesystem::exists(m_file->m_pathDB, ignored)) {
        if (m_file->loadCfg()) {
            entLoadCfgComplete(m_file->getLenLoc());
            return true;
        }
        // A database that belongs to another item is left in place, and down_thread turns the
        // false into errReadCfg.
        if (m_file->dbOfOtherItem()) return false;
        // Unreadable (made without syncs and torn by a power cut): nothing in it can be trusted,
        // so the file starts again from its folder's row.
        std::cerr << "folder file " << LogText::clip(m_file->m_id) << ": its block database cannot be read, starting the file again"
                  << std::endl;
        std::filesystem::remove(m_file->m_pathDB, ignored);
    }
    m_file->m_lenLoc = 0;
    // The local length is zeroed before the new database is made, so the load signal and the run
    // both start from byte 0.
    if (!m_file->createDatabase(Vantor::Db::DbTransaction::Sync::Off)) return false;
    entLoadCfgComplete(0);
    return true;
}

void ChildDowner::received(std::int64_t n)
{
    FileDowner::received(n);
    entProcess(static_cast<unsigned long>(n));
}

void ChildDowner::dropDatabase()
{
}

}  // namespace brannix
