#pragma once

#include <string>
#include <vector>

#include "downloader/records/FileBlockData.h"

class MapFileWriter;

namespace brannix {

class DbFile;

// One progress save of a download, in the order that holds after a power cut as well: what has
// arrived is read first, then the file's data is flushed to disk, and only then are the rows
// written that count those bytes as received. A save whose flush failed writes no row, so the
// database never counts bytes that a power cut could still take away.
class SavePoint {
public:
    // `completed`: ids of the blocks completed since the last save. `running`: the blocks of the
    // running requests, whose received bytes are read now (the requests go on writing).
    // `validator`: the version of the file those bytes are of; `run`: which start of the file
    // from its first byte they belong to.
    SavePoint(std::vector<int> completed, const FileBlockList& running, std::string validator, int run);

    // Makes the bytes counted here durable (`file` is flushed whole: its dirty pages are what
    // arrived since the last flush). False, with errno set, when the system could not write them.
    bool flush(const MapFileWriter& file);
    // Writes the rows, only after a successful flush: the completed blocks and the bytes of the
    // running ones, all in one transaction. True when they were written.
    bool commit(DbFile& db) const;

    const std::vector<int>& completed() const { return m_completed; }
    int run() const { return m_run; }

private:
    std::vector<int> m_completed;
    // Copies of the running blocks holding the bytes received when the point was taken.
    FileBlockList m_running;
    std::string m_validator;
    int m_run;
    bool m_flushed = false;
};

}  // namespace brannix
