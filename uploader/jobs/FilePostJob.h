#pragma once

#include <atomic>
#include <string>

#include "engine/Progress.h"
#include "uploader/BizErrorCode.h"
#include "uploader/jobs/UploadJob.h"

namespace quorel {

// The upload stage of one file ("post_file"): sends the file block by block from the server's
// byte count, reports the progress ("post_process") about once a second and ends with
// "post_complete". An upload that stops or fails on the way keeps its resume file for the next
// "post_file"; one that completes, or whose file changed while it was sent, deletes it.
class FilePostJob : public UploadJob {
public:
    using UploadJob::UploadJob;

    void start() override;

private:
    // How an upload ended: all sent; stopped or failed on the way (the resume file is kept);
    // refused before any block (nothing to resume); or sent while the file changed (what the
    // server holds is no version of it: the resume file goes).
    enum class Delivery { Complete, Incomplete, Refused, Changed };
    struct PostEnd {
        Delivery delivery = Delivery::Incomplete;
        unsigned short code = errPost;
    };

    Outcome uploadStage();
    PostEnd upload();
    // True when every block was sent; `changed` tells whether the file was written meanwhile.
    bool sendBlocks(bool& changed);
    void failBlock(unsigned short code, const std::string& msg);
    // How the upload ends for the page.
    Outcome postOutcome() const;
    // The speed reports stop, the resume file is written or goes.
    void settle(const Outcome& outcome) override;
    void saveResume();
    void deleteResume();

    void sendComplete() override;
    void sendError(unsigned short code) override;
    void post_error(unsigned short code, const std::string& msg);
    void post_complete();
    void post_process();

    PostEnd m_postEnd;
    // The last block failure: its code and the server's message.
    std::atomic<bool> m_failed{false};
    std::atomic<unsigned> m_failCode{0};
    std::string m_failMsg;
    // Bytes sent against the file's size; the bytes of a resent block count again.
    engine::Progress m_progress{engine::Progress::Overrun::OneSecond};
};

}  // namespace quorel
