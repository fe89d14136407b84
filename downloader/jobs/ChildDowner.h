#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "downloader/jobs/FileDowner.h"
#include "engine/Pool.h"

namespace brannix {

class FolderData;

// Downloads one file of a folder exactly like a single file (blocks by Range requests written
// into its file, its own block database saved every "ProcSaveTm" seconds), but reports to its folder
// instead of to the page. It shares the folder's stop flag, so a folder stop ends every file. A
// complete file keeps its block database (all blocks complete) until the folder has recorded it:
// the folder deletes it after its next save, so a crash in between never fetches the file again.
class ChildDowner : public FileDowner {
public:
    ChildDowner(std::shared_ptr<FileData> file, std::shared_ptr<FolderData> folder,
                std::shared_ptr<std::atomic_bool> stoped);

    // `n` more bytes of the file were written.
    boost::signals2::signal<void(unsigned long)> entProcess;
    // The file failed with a download error code.
    boost::signals2::signal<void(unsigned short)> entError;
    // The file is complete.
    boost::signals2::signal<void()> entComplete;
    // The file's block database was loaded: `lenLoc` bytes are already on disk.
    boost::signals2::signal<void(long long)> entLoadCfgComplete;

    // The download as a task of its folder's pool: it raises entComplete or entError when the
    // file ends.
    engine::Pool::Task task();

protected:
    void received(std::int64_t n) override;
    void dropDatabase() override;
    // The folder reports progress; a file has nothing of its own to send.
    void down_process() override {}

private:
    void down_thread();
    // The error code that keeps the file from starting; 0 when it may start.
    unsigned short refusal() const;
    // Loads the file's block database, or creates it for a file seen the first time (also in
    // place of one that cannot be read).
    bool init();

    std::shared_ptr<FolderData> m_folder;
};

}  // namespace brannix
