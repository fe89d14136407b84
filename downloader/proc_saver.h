#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace brannix {

class FileDowner;

// Writes a running download's state into its database at most once every "ProcSaveTm"
// seconds, called from the progress timer's ticks, so a crash loses at most that much progress;
// each save flushes the file's data to disk before it writes the rows that count it, so a
// power cut loses no more. It only opens an existing database, never creates one.
class proc_saver {
public:
    // Arms the saver for one run: `mt` serialises it with the worker's own database work. The
    // database is the one of the worker's item.
    void init(std::mutex* mt, std::weak_ptr<FileDowner> uper, int tmSaveProcSeconds);
    // Saves when the period has passed since the last save (the first call always saves): the
    // blocks of a file (`isFile`), or the files of a folder.
    void save(bool isFile);

private:
    void save_file();
    void save_folder();

    std::weak_ptr<FileDowner> m_uper;
    std::uint64_t m_tmPrev = 0;
    bool m_saved = false;
    std::mutex* m_mt = nullptr;
    std::uint64_t m_periodMs = 0;
};

}  // namespace brannix
