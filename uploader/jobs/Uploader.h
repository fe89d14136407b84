#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/Progress.h"
#include "uploader/BizErrorCode.h"
#include "uploader/jobs/UploadJob.h"

namespace quorel {

// The job of one file: its hash stage ("check_file") or its upload stage ("post_file"), and
// every step of it reported to the page. The job leaves its task manager before it sends its
// final event.
class Uploader : public UploadJob {
public:
    using UploadJob::UploadJob;

    // Starts the hash stage (called on the GUI thread).
    void check();
    // Starts the upload stage (called on the GUI thread).
    void post();

private:
    // The stage the job runs; it decides the final event.
    enum class Stage { Hash, Post };
    // How an upload ended: all sent; stopped or failed on the way (the resume file is kept);
    // refused before any block (nothing to resume); or sent while the file changed (what the
    // server holds is no version of it: the resume file goes).
    enum class Delivery { Complete, Incomplete, Refused, Changed };
    struct PostEnd {
        Delivery delivery = Delivery::Incomplete;
        unsigned short code = errPost;
    };

    void queueStage(Stage stage, std::function<Outcome()> body);
    // The code of a file that cannot be uploaded at all (empty, or over the page's limit).
    std::optional<BizErrorCode> checkLenLoc() const;
    std::optional<BizErrorCode> safeCheck() const;

    Outcome hashStage();
    unsigned short hashFailureCode() const;
    Outcome uploadStage();
    PostEnd upload();
    // True when every block was sent; `changed` tells whether the file was written meanwhile.
    bool sendBlocks(bool& changed);
    void failBlock(unsigned short code, const std::string& msg);
    // How the upload ends for the page.
    Outcome postOutcome() const;
    // After an upload: the speed reports stop, the resume file is written or goes.
    void settle(const Outcome& outcome) override;
    void saveResume();
    void deleteResume();

    void sendEnd(const Outcome& outcome) override;
    void post_error(unsigned short code, const std::string& msg);
    void post_complete();
    void post_process();
    void md5_process(int percent);
    void md5_error(unsigned short code);
    void md5_complete(const std::string& md5);

    Stage m_stage = Stage::Hash;
    // The file's digest, once the hash stage computed it.
    std::string m_digest;
    PostEnd m_postEnd;
    std::atomic<bool> errors{false};
    std::atomic<unsigned> errCode{0};
    std::string errMsg;
    // Bytes sent against the file's size; the bytes of a resent block count again.
    engine::Progress m_progress{engine::Progress::Overrun::OneSecond};
};

}  // namespace quorel
