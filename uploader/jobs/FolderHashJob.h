#pragma once

#include <memory>
#include <optional>
#include <string>

#include "uploader/jobs/FolderJob.h"

namespace quorel {

// A folder's second stage ("check_folder"): hashes the files of its database "Md5Thread" at a
// time, stores their digests there, and ends with the folder's form ("md5_complete"). The first
// file whose hash fails ends the pass with that file's form.
class FolderHashJob : public FolderJob {
public:
    using FolderJob::FolderJob;

private:
    struct HashPass;

    Outcome runStage() override;
    void sendComplete() override;
    void hashFiles(HashPass& pass);
    void hashNext(HashPass& pass);
    // The next file of the pass; null when none is left, the pass stopped or failed, or the
    // database could not be read (the pass then fails).
    std::shared_ptr<FileData> nextToHash(HashPass& pass);
    void hashFile(HashPass& pass, const std::shared_ptr<FileData>& file);
    // Ends the pass with the failure of `file`, or of the database when `file` is null.
    void hashFailed(HashPass& pass, const std::shared_ptr<FileData>& file);
    void storeDigests(HashPass& pass);
    // The text of "md5_complete"; none when the database cannot be read.
    std::optional<std::string> md5CompleteText() const;

    // "md5_complete", built while the job still held the folder.
    std::string m_completeText;
};

}  // namespace quorel
