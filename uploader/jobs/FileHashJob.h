#pragma once

#include <string>

#include "uploader/jobs/UploadJob.h"

namespace quorel {

// The hash stage of one file ("check_file"): hashes the file with the page's digest, reports
// the percentage ("md5_process") and ends with "md5_complete" and the digest. A file the page
// cannot upload at all is refused at once with "post_error".
class FileHashJob : public UploadJob {
public:
    using UploadJob::UploadJob;

    void start() override;

private:
    Outcome hashStage();
    unsigned short hashFailureCode() const;

    // The job leaves its task manager before "md5_complete", so a "post_file" that answers it at
    // once is not taken for a duplicate.
    void sendComplete() override;
    void sendError(unsigned short code) override;
    void md5_process(int percent);
    void md5_error(unsigned short code);

    // The file's digest, once the stage computed it.
    std::string m_digest;
};

}  // namespace quorel
