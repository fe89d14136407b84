/*
 * Runs a file's two stages on the shared job base. check() vets the file and queues hashStage;
 * post() queues uploadStage. queueStage records which stage ran, so sendEnd picks md5 or post
 * events and settle handles the resume file only after an upload. The hash compares a file stamp
 * taken before and after the read and drops the digest when they differ. The upload posts blocks
 * through BlockWriter from the server's byte count on, with m_progress calling post_process. Block
 * failures are kept in errors, errCode and errMsg, and upload returns a PostEnd that postOutcome
 * turns into the page's ending.
 */
#include "uploader/jobs/Uploader.h"

#include <filesystem>
#include <iostream>

#include <unistd.h>

#include "core/hash/CryptoCalculator.h"
#include "core/io/FileStamp.h"
#include "core/io/OffsetBlockReader.h"
#include "core/util/LogText.h"
#include "engine/Events.h"
#include "uploader/jobs/BlockWriter.h"

namespace quorel {

namespace Events = engine::Events;

void Uploader::queueStage(Stage stage, std::function<Outcome()> body)
{
    // Set before queueing, so that when the stage ends, sendEnd and settle know which stage it
    // was.
    m_stage = stage;
    UploadJob::queueStage(std::move(body));
}

std::optional<BizErrorCode> Uploader::checkLenLoc() const
{
    if (m_file->m_lenLoc > 0) return std::nullopt;
    return errSizeZero;
}

std::optional<BizErrorCode> Uploader::safeCheck() const
{
    // An empty file is refused before the limit is tested. A custom limit under 1 is no limit:
    // with a limit of 1000, a 1500-byte file gets errSizeMax, and with a limit of 0 it passes.
    if (auto code = checkLenLoc()) return code;
    const std::int64_t limit = m_cfg->getSizeCustom();
    if (limit >= 1 && m_file->m_isFile && m_file->m_lenLoc > limit) return errSizeMax;
    return std::nullopt;
}

void Uploader::check()
{
    std::optional<BizErrorCode> refused = safeCheck();
    // The configuration's own size test runs only when safeCheck passed, and its refusal reuses
    // errSizeMax.
    if (!refused && m_cfg->fileSizeMax(m_file->m_lenLoc)) refused = errSizeMax;
    if (refused) {
        // A refused file leaves the task manager before its error is sent. No stage is queued, and
        // m_working stays unset.
        unregister();
        post_error(*refused, std::string());
        return;
    }
    // A second check while a stage is queued or running returns here without queueing another.
    if (m_working.exchange(true)) return;
    // A missing file is reported as a hash error without queueing a stage; the job unregisters
    // first, as it does for a refusal.
    if (!std::filesystem::exists(m_file->m_pathLoc)) {
        unregister();
        md5_error(errReadFileLoc);
        return;
    }
    queueStage(Stage::Hash, [this] { return hashStage(); });
}

// Runs the file hash; the worker leaves the task manager before "md5_complete", so a
// "post_file" that answers it at once is not taken for a duplicate.
Uploader::Outcome Uploader::hashStage()
{
    std::string digest;
    std::optional<unsigned short> fault;
    // This stamp is taken before any byte is read, so a write during the hash shows up in the
    // comparison afterwards.
    const std::optional<Vantor::IO::FileStamp> before = Vantor::IO::FileStamp::of(m_file->m_pathLoc);
    try {
        CryptoCalculator calc;
        // The calculator shares the job's stop flag, so a stop can end the read early, and no
        // progress is sent once the job is stopped.
        calc.setStoped(stopState().flag());
        calc.entProcess.connect([this](int percent, int, long long) {
            if (!stopState().stopped()) md5_process(percent);
        });
        // digest stays empty unless entComplete fires, which tells a finished hash apart from a
        // failed or stopped one.
        calc.entComplete.connect([&digest](const std::string& md5) { digest = md5; });
        calc.calc(m_file->m_pathLoc, m_cfg->getCrypto());
    } catch (const std::exception& e) {
        std::cerr << "hash of " << LogText::clip(m_file->m_pathLoc) << " failed: " << LogText::clip(e.what()) << std::endl;
        fault = fileFault(e) ? errReadFileLoc : errPost;
    } catch (...) {
        fault = errPost;
    }
    // A file written while it was hashed has no digest: the bytes read are no one version.
    if (!digest.empty() && Vantor::IO::FileStamp::of(m_file->m_pathLoc) != before) {
        std::cerr << "hash of " << LogText::clip(m_file->m_pathLoc) << ": the file changed while it was read" << std::endl;
        digest.clear();
        fault = errReadFileLoc;
    }
    if (!digest.empty()) {
        m_file->setMd5(digest);
        m_digest = digest;
        return Outcome::complete();
    }
    // Without a digest, a stop takes precedence over any fault: the stage ends with the stop event
    // or with nothing, never with an error.
    if (stopState().stopped()) return stopOutcome();
    return Outcome::error(fault ? *fault : hashFailureCode());
}

// A hash that ended without a digest: a file that vanished, became unreadable or changed its
// size is a read failure; anything else the generic code.
unsigned short Uploader::hashFailureCode() const
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_file->m_pathLoc, ec);
    // For a file recorded at 4096 bytes, still 4096 bytes and readable, the code is errPost; at
    // 4000 bytes, missing or unreadable, it is errReadFileLoc.
    const bool unchanged = !ec && static_cast<std::int64_t>(size) == m_file->m_lenLoc &&
                           ::access(m_file->m_pathLoc.c_str(), R_OK) == 0;
    return unchanged ? errPost : errReadFileLoc;
}

void Uploader::post()
{
    if (m_working.exchange(true)) return;
    // errors is cleared so that a block failure from an earlier run cannot decide this upload's
    // outcome.
    errors = false;
    queueStage(Stage::Post, [this] { return uploadStage(); });
}

Uploader::Outcome Uploader::uploadStage()
{
    // Reset to Incomplete with errPost, so an exception thrown by upload leaves the upload counted
    // as incomplete and the resume file is kept.
    m_postEnd = PostEnd();
    try {
        m_postEnd = upload();
    } catch (const std::exception& e) {
        std::cerr << "upload of " << LogText::clip(m_file->m_pathLoc) << " failed: " << LogText::clip(e.what()) << std::endl;
        // Recorded like a block failure, so postOutcome can report this code when the stop carries
        // tip.
        failBlock(fileFault(e) ? errReadFileLoc : errPost, std::string());
    } catch (...) {
        failBlock(errPost, std::string());
    }
    return postOutcome();
}

Uploader::PostEnd Uploader::upload()
{
    if (auto code = safeCheck()) return {Delivery::Refused, *code};
    // A server that holds more than the file has another file: nothing can be resumed.
    if (m_file->getLenSvr() > m_file->m_lenLoc) return {Delivery::Refused, errPost};
    bool changed = false;
    const bool sent = sendBlocks(changed);
    // A change takes precedence over the send result: the upload ends with errReadFileLoc, not as
    // incomplete.
    if (changed) return {Delivery::Changed, errReadFileLoc};
    return {sent ? Delivery::Complete : Delivery::Incomplete, errPost};
}

// Posts the blocks from the server's byte count on, with the upload's progress tick running.
// False at the first block that fails or when stopped.
bool Uploader::sendBlocks(bool& changed)
{
    const std::int64_t blockSize = m_file->m_blockSize;
    Vantor::IO::OffsetBlockReader mf;
    // A block size of 0 or less, or a file that will not open, fails before the progress tick
    // starts.
    if (blockSize <= 0 || !mf.Open(m_file->m_pathLoc)) {
        failBlock(errReadFileLoc, std::string());
        return false;
    }
    const std::optional<Vantor::IO::FileStamp> stamp = Vantor::IO::FileStamp::of(m_file->m_pathLoc);
    m_progress.setBytesTotal(m_file->m_lenLoc);
    // Progress resumes at the server's byte count: with 4 MB of a 10 MB file already on the
    // server, reports start at 4 MB.
    m_progress.restartAt(m_file->getLenSvr());
    m_progress.start([this] { post_process(); });

    BlockWriter writer(m_file, m_cfg, stopState().flag());
    // Every block failure goes through failBlock, so the last one reported sets errCode and
    // errMsg.
    writer.entError.connect([this](unsigned short code, const std::string& msg) { failBlock(code, msg); });
    writer.entProcess.connect([this](std::uint64_t, std::uint64_t, std::uint64_t payload) {
        m_progress.add(static_cast<std::int64_t>(payload));
    });
    const bool ok = writer.postBlocks(mf);
    mf.Close();
    m_progress.stop();
    // A file written while it was sent reached the server as no one version of it.
    changed = ok && Vantor::IO::FileStamp::of(m_file->m_pathLoc) != stamp;
    if (changed) std::cerr << "upload of " << LogText::clip(m_file->m_pathLoc) << ": the file changed while it was sent" << std::endl;
    return ok && !changed;
}

void Uploader::failBlock(unsigned short code, const std::string& msg)
{
    errCode = code;
    errMsg = msg;
    errors = true;
}

Uploader::Outcome Uploader::postOutcome() const
{
    switch (m_postEnd.delivery) {
    case Delivery::Complete:
        return Outcome::complete();
    case Delivery::Refused:
    case Delivery::Changed:
        return Outcome::error(m_postEnd.code);
    case Delivery::Incomplete:
        break;
    }
    // For an incomplete upload the order decides. Without tip, nothing is sent. A manual stop
    // takes precedence over a recorded error, and a recorded error over any other stop.
    if (!stopState().tip()) return Outcome::silent();
    if (stopState().manual()) return Outcome::stopped();
    if (errors) return Outcome::error(static_cast<unsigned short>(errCode.load()));
    if (stopState().stopped()) return Outcome::stopped();
    return Outcome::silent();
}

void Uploader::settle(const Outcome&)
{
    if (m_stage != Stage::Post) return;
    m_progress.stop();
    // Complete or Changed removes the resume file, Incomplete writes it, and Refused leaves it as
    // it is.
    if (m_postEnd.delivery == Delivery::Complete || m_postEnd.delivery == Delivery::Changed) deleteResume();
    if (m_postEnd.delivery == Delivery::Incomplete) saveResume();
}

void Uploader::saveResume()
{
    if (m_file->m_pathCfg.empty()) return;
    try {
        // If the record had no configuration of its own, it is given the job's copy before saveCfg
        // runs.
        if (!m_file->m_cfg) m_file->m_cfg = m_cfg;
        m_file->saveCfg();
    } catch (const std::exception& e) {
        std::cerr << "resume file " << LogText::clip(m_file->m_pathCfg) << " not written: " << LogText::clip(e.what()) << std::endl;
    }
}

void Uploader::deleteResume()
{
    if (m_file->m_pathCfg.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a missing or undeletable resume file from throwing.
    std::filesystem::remove(m_file->m_pathCfg, ec);
}

// The stage that ran names the event: "md5_..." for a hash, "post_..." for an upload; every
// stop ends with "post_stoped".
void Uploader::sendEnd(const Outcome& outcome)
{
    const bool hash = m_stage == Stage::Hash;
    switch (outcome.ending) {
    case Ending::Complete:
        if (hash)
            md5_complete(m_digest);
        else
            post_complete();
        break;
    case Ending::Error:
        if (hash)
            md5_error(outcome.code);
        else
            post_error(outcome.code, m_postEnd.delivery == Delivery::Incomplete ? errMsg : std::string());
        break;
    case Ending::Stopped:
        post_stoped();
        break;
    case Ending::Silent:
        break;
    }
}

void Uploader::post_error(unsigned short code, const std::string& msg)
{
    // After a manual stop no error event is sent, including a refusal reported from check.
    if (stopState().manual()) return;
    // Progress goes back to the server's byte count before the error is sent.
    m_progress.restartAt(m_file->getLenSvr());
    sendEvent(Events::postError(m_file->m_id, code, msg));
}

void Uploader::post_complete()
{
    sendEvent(Events::postComplete(m_file->m_id));
}

void Uploader::post_process()
{
    // Progress events stop as soon as the job is stopped.
    if (stopState().stopped()) return;
    sendEvent(Events::postProcess(m_file->m_id, speedTick(m_progress), m_file->getLenSvr()));
}

void Uploader::md5_process(int percent)
{
    sendEvent(Events::md5Process(m_file->m_id, percent));
}

void Uploader::md5_error(unsigned short code)
{
    sendEvent(Events::md5Error(m_file->m_id, code));
}

void Uploader::md5_complete(const std::string& md5)
{
    sendEvent(Events::md5Complete(m_file->m_id, md5));
}

}  // namespace quorel
