#pragma once

#include <mutex>
#include <string>

#include "core/threading/SafeArray.h"
#include "core/threading/SafeUnorderMap.h"
#include "uploader/database/DbFolder.h"

namespace quorel {

// The folder upload's progress save: writes the files completed since the last save and the
// progress of the files in flight into the folder database, so that a folder upload resumes close
// to where it stopped. A save is all or nothing: when SQLite fails nothing is written, the lists
// are kept for the next save, and the failure is logged.
class proc_writer {
public:
    // `pathCfg`: the folder database (it must exist: the saver never creates one); `mt`: the
    // worker's database lock, held while saving.
    proc_writer(std::string pathCfg, std::mutex& mt, SafeArray<int>& cmpIds, SafeUnorderMap<int, RowProgress>& works);

    // Saves now; false when SQLite failed.
    bool save_folder();

private:
    const std::string m_pathCfg;
    std::mutex& m_mt;
    SafeArray<int>& m_cmpIds;
    SafeUnorderMap<int, RowProgress>& m_works;
};

}  // namespace quorel
