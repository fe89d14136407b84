/*
 * Hashes one file on a stage thread and reports its progress percentage, its digest or a failure
 * code. start() refuses the file at once when refusal() or the size maximum applies, and reports a
 * missing file, in both cases leaving the task manager before the event. Otherwise it queues
 * hashStage once, behind m_working. hashStage compares the file's stamp before and after hashing,
 * so a file written while it was read gets no digest.
 */
#include "uploader/jobs/FileHashJob.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include <unistd.h>

#include "core/hash/CryptoCalculator.h"
#include "core/io/FileStamp.h"
#include "core/util/LogText.h"
#include "engine/Events.h"

namespace quorel {

namespace Events = engine::Events;

void FileHashJob::start()
{
    // The refusal and size checks come before the m_working guard, so a refused file is never
    // marked as working.
    std::optional<BizErrorCode> refused = refusal();
    if (!refused && m_cfg->fileSizeMax(m_file->m_lenLoc)) refused = errSizeMax;
    if (refused) {
        unregister();
        sendEvent(Events::postError(m_file->m_id, *refused, std::string()));
        return;
    }
    if (m_working.exchange(true)) return;
    // A file missing before any hashing is reported straight away with md5_error, not through a
    // queued stage.
    if (!std::filesystem::exists(m_file->m_pathLoc)) {
        unregister();
        md5_error(errReadFileLoc);
        return;
    }
    queueStage([this] { return hashStage(); });
}

FileHashJob::Outcome FileHashJob::hashStage()
{
    std::string digest;
    std::optional<unsigned short> fault;
    // The stamp is taken before the first byte is read.
    const std::optional<Vantor::IO::FileStamp> before = Vantor::IO::FileStamp::of(m_file->m_pathLoc);
    try {
        CryptoCalculator calc;
        calc.setStoped(stopState().flag());
        calc.entProcess.connect([this](int percent, int, long long) {
            if (!stopState().stopped()) md5_process(percent);
        });
        calc.entComplete.connect([&digest](const std::string& md5) { digest = md5; });
        calc.calc(m_file->m_pathLoc, m_cfg->getCrypto());
    } catch (const std::exception& e) {
        std::cerr << "hash of " << LogText::clip(m_file->m_pathLoc) << " failed: " << LogText::clip(e.what())
                  << std::endl;
        // fileFault decides whether the exception came from the file (a read failure) or from
        // anything else (the generic code).
        fault = fileFault(e) ? errReadFileLoc : errPost;
    } catch (...) {
        fault = errPost;
    }
    // A file written while it was hashed has no digest: the bytes read are no one version.
    if (!digest.empty() && Vantor::IO::FileStamp::of(m_file->m_pathLoc) != before) {
        std::cerr << "hash of " << LogText::clip(m_file->m_pathLoc) << ": the file changed while it was read"
                  << std::endl;
        digest.clear();
        fault = errReadFileLoc;
    }
    if (!digest.empty()) {
        m_file->setMd5(digest);
        m_digest = digest;
        return Outcome::complete();
    }
    // A stop with no digest ends as a stop, not an error.
    if (stopState().stopped()) return stopOutcome();
    // The code comes from the exception or the change check; failing both, hashFailureCode
    // decides.
    return Outcome::error(fault ? *fault : hashFailureCode());
}

// A hash that ended without a digest: a file that vanished, became unreadable or changed its
// size is a read failure; anything else the generic code.
unsigned short FileHashJob::hashFailureCode() const
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_file->m_pathLoc, ec);
    // For example, with 100 bytes recorded and 90 on disk, the size differs and the code is
    // errReadFileLoc; the same size on a readable file gives errPost.
    const bool unchanged = !ec && static_cast<std::int64_t>(size) == m_file->m_lenLoc &&
                           ::access(m_file->m_pathLoc.c_str(), R_OK) == 0;
    return unchanged ? errPost : errReadFileLoc;
}

void FileHashJob::sendComplete()
{
    sendEvent(Events::md5Complete(m_file->m_id, m_digest));
}

void FileHashJob::sendError(unsigned short code)
{
    md5_error(code);
}

void FileHashJob::md5_process(int percent)
{
    sendEvent(Events::md5Process(m_file->m_id, percent));
}

void FileHashJob::md5_error(unsigned short code)
{
    sendEvent(Events::md5Error(m_file->m_id, code));
}

}  // namespace quorel
