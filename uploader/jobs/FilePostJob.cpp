/*
 * Uploads one file as a single queued stage. start() queues uploadStage(), which runs upload() and
 * turns the resulting PostEnd into an Outcome. upload() checks for a refusal and for the server's
 * byte count before calling sendBlocks(). sendBlocks() gives an OffsetBlockReader to a
 * BlockWriter, whose signals feed progress and failures back, and compares the file's stamp before
 * and after sending. failBlock() records block failures in m_failed, m_failCode and m_failMsg,
 * which postOutcome() and sendError() read later. settle() keeps or deletes the resume file
 * according to m_postEnd.delivery.
 */
#include "uploader/jobs/FilePostJob.h"

#include <filesystem>
#include <iostream>

#include "core/io/FileStamp.h"
#include "core/io/OffsetBlockReader.h"
#include "core/util/LogText.h"
#include "engine/Events.h"
#include "uploader/jobs/BlockWriter.h"

namespace quorel {

namespace Events = engine::Events;

void FilePostJob::start()
{
    // exchange() returns the previous value, so only the first call queues a stage.
    if (m_working.exchange(true)) return;
    queueStage([this] { return uploadStage(); });
}

FilePostJob::Outcome FilePostJob::uploadStage()
{
    // Reset first so that if upload() throws, m_postEnd stays Incomplete with errPost. postOutcome
    // then decides from the stop state and the recorded failure, and settle keeps the resume file.
    m_postEnd = PostEnd();
    try {
        m_postEnd = upload();
    } catch (const std::exception& e) {
        std::cerr << "upload of " << LogText::clip(m_file->m_pathLoc) << " failed: " << LogText::clip(e.what()) << std::endl;
        // fileFault(e) chooses the code: errReadFileLoc when it holds, errPost otherwise. The
        // message stays empty either way.
        failBlock(fileFault(e) ? errReadFileLoc : errPost, std::string());
    } catch (...) {
        failBlock(errPost, std::string());
    }
    return postOutcome();
}

FilePostJob::PostEnd FilePostJob::upload()
{
    // Any code from refusal() ends the upload before the file is opened or any block is sent.
    if (auto code = refusal()) return {Delivery::Refused, *code};
    // A server that holds more than the file has another file: nothing can be resumed.
    if (m_file->getLenSvr() > m_file->m_lenLoc) return {Delivery::Refused, errPost};
    bool changed = false;
    const bool sent = sendBlocks(changed);
    // A changed file reports errReadFileLoc, and settle() deletes its resume file.
    if (changed) return {Delivery::Changed, errReadFileLoc};
    // For Incomplete the code goes unused: postOutcome takes the code from the stop state and
    // m_failCode instead.
    return {sent ? Delivery::Complete : Delivery::Incomplete, errPost};
}

// Posts the blocks from the server's byte count on, with the upload's progress tick running.
// False at the first block that fails or when stopped.
bool FilePostJob::sendBlocks(bool& changed)
{
    const std::int64_t blockSize = m_file->m_blockSize;
    Vantor::IO::OffsetBlockReader mf;
    // A block size of zero or below is reported exactly like a file that cannot be opened.
    if (blockSize <= 0 || !mf.Open(m_file->m_pathLoc)) {
        failBlock(errReadFileLoc, std::string());
        return false;
    }
    // The stamp is taken before any block is read. If it cannot be read here or afterwards, both
    // empty optionals compare equal and the file counts as unchanged.
    const std::optional<Vantor::IO::FileStamp> stamp = Vantor::IO::FileStamp::of(m_file->m_pathLoc);
    // Progress runs against the whole file and starts at what the server holds. For a 100-byte
    // file with 40 bytes on the server, it starts at 40 of 100.
    m_progress.setBytesTotal(m_file->m_lenLoc);
    m_progress.restartAt(m_file->getLenSvr());
    m_progress.start([this] { post_process(); });

    // The writer gets the stop flag, so a stop ends postBlocks early and it returns false.
    BlockWriter writer(m_file, m_cfg, stopState().flag());
    writer.entError.connect([this](unsigned short code, const std::string& msg) { failBlock(code, msg); });
    // Only the third value, the block's payload, counts toward progress.
    writer.entProcess.connect([this](std::uint64_t, std::uint64_t, std::uint64_t payload) {
        m_progress.add(static_cast<std::int64_t>(payload));
    });
    const bool ok = writer.postBlocks(mf);
    // The reader is closed before the second stamp is taken.
    mf.Close();
    m_progress.stop();
    // A file written while it was sent reached the server as no one version of it.
    changed = ok && Vantor::IO::FileStamp::of(m_file->m_pathLoc) != stamp;
    // Only a change detected after a fully sent upload is logged; a failed send is never marked
    // changed.
    if (changed) std::cerr << "upload of " << LogText::clip(m_file->m_pathLoc) << ": the file changed while it was sent" << std::endl;
    return ok && !changed;
}

void FilePostJob::failBlock(unsigned short code, const std::string& msg)
{
    m_failCode = code;
    m_failMsg = msg;
    m_failed = true;
}

FilePostJob::Outcome FilePostJob::postOutcome() const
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
    // The order decides which cause wins: a manual stop outranks a recorded block failure, and a
    // failure outranks any other stop.
    if (!stopState().tip()) return Outcome::silent();
    if (stopState().manual()) return Outcome::stopped();
    if (m_failed) return Outcome::error(static_cast<unsigned short>(m_failCode.load()));
    if (stopState().stopped()) return Outcome::stopped();
    return Outcome::silent();
}

void FilePostJob::settle(const Outcome&)
{
    m_progress.stop();
    // Refused leaves the resume file as it is.
    if (m_postEnd.delivery == Delivery::Complete || m_postEnd.delivery == Delivery::Changed) deleteResume();
    if (m_postEnd.delivery == Delivery::Incomplete) saveResume();
}

void FilePostJob::saveResume()
{
    // Without a config path there is nowhere to save the resume state.
    if (m_file->m_pathCfg.empty()) return;
    try {
        // The job's config is attached only when the file has none of its own.
        if (!m_file->m_cfg) m_file->m_cfg = m_cfg;
        m_file->saveCfg();
    } catch (const std::exception& e) {
        std::cerr << "resume file " << LogText::clip(m_file->m_pathCfg) << " not written: " << LogText::clip(e.what()) << std::endl;
    }
}

void FilePostJob::deleteResume()
{
    if (m_file->m_pathCfg.empty()) return;
    std::error_code ec;
    // The error_code overload means a missing file is ignored rather than thrown.
    std::filesystem::remove(m_file->m_pathCfg, ec);
}

void FilePostJob::sendComplete()
{
    post_complete();
}

void FilePostJob::sendError(unsigned short code)
{
    // Only an Incomplete upload carries the server's message. Refused and Changed send an empty
    // one.
    post_error(code, m_postEnd.delivery == Delivery::Incomplete ? m_failMsg : std::string());
}

void FilePostJob::post_error(unsigned short code, const std::string& msg)
{
    // A manually stopped upload sends no error event.
    if (stopState().manual()) return;
    // Progress goes back to the server's count, so the next report counts from what the server
    // really holds.
    m_progress.restartAt(m_file->getLenSvr());
    sendEvent(Events::postError(m_file->m_id, code, msg));
}

void FilePostJob::post_complete()
{
    sendEvent(Events::postComplete(m_file->m_id));
}

void FilePostJob::post_process()
{
    // No progress event is sent once the upload is stopping.
    if (stopState().stopped()) return;
    sendEvent(Events::postProcess(m_file->m_id, m_progress.tick(), m_file->getLenSvr()));
}

}  // namespace quorel
