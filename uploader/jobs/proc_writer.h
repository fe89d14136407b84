#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/Ledger.h"
#include "uploader/database/DbFolder.h"

namespace quorel {

class FileData;

// The files of a folder upload: handed out to the upload threads, their progress noted after
// each block, completed when the server has every block.
using FileLedger = engine::Ledger<std::shared_ptr<FileData>, RowProgress>;

// The folder upload's progress save: writes the files completed since the last save and the
// progress of the files in flight into the folder database, so that a folder upload resumes close
// to where it stopped. A save is all or nothing: when SQLite fails nothing is written, the
// completed files stay listed for the next save, and the failure is logged.
class proc_writer {
public:
    // `pathCfg`: the folder database (it must exist: the saver never creates one); `mt`: the
    // worker's database lock, held while saving; `files`: the ledger whose snapshots are saved.
    proc_writer(std::string pathCfg, std::mutex& mt, FileLedger& files);

    // Saves now; false when SQLite failed.
    bool save_folder();

private:
    const std::string m_pathCfg;
    std::mutex& m_mt;
    FileLedger& m_files;
};

}  // namespace quorel
