#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "uploader/jobs/FolderJob.h"

namespace quorel {

// A folder's first stage ("scan_folder"): walks the tree into a new folder database and ends
// with the folder's form ("scan_complete"), or with the folder-level limit it passes. A scan that
// does not complete leaves no database behind.
class FolderFormFiles;

class FolderScanJob : public FolderJob {
public:
    using FolderJob::FolderJob;

private:
    Outcome runStage() override;
    void sendComplete() override;
    void scan_process(int count, std::int64_t len);
    // The text of "scan_complete" around the forms of the files found; none when the database
    // cannot be read.
    std::optional<std::string> scanCompleteText(FolderFormFiles& files) const;

    std::int64_t m_scanTick = 0;
    // "scan_complete", built while the job still held the folder.
    std::string m_completeText;
};

}  // namespace quorel
