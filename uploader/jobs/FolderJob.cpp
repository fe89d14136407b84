/*
 * Shared base for the three folder stage jobs. start() queues runStage() once, after resetting
 * m_errorForm to Folder. A stage picks its failure form through failWith() or failOnHash(), and
 * sendError() later chooses the event by that form. The helpers give stages the folder record,
 * existence checks, reading and deleting of the database, the folder-level limits, and the
 * folder's form as event text.
 */
#include "uploader/database/FolderForm.h"
#include "uploader/jobs/FolderJob.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/util/LogText.h"
#include "engine/Events.h"
#include "shell/channel/JobRoute.h"
#include "uploader/database/DbFolder.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace Events = engine::Events;

FolderJob::FolderJob(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk, std::shared_ptr<FolderData> folder)
    : UploadJob(std::move(route), std::move(tsk), std::move(folder))
{
}

void FolderJob::start()
{
    // exchange() returns the previous value, so a second start() queues nothing.
    if (m_working.exchange(true)) return;
    queueStage([this] {
        // The form is reset before each run, so a stage that ends by an exception is reported in
        // the folder form.
        m_errorForm = ErrorForm::Folder;
        return runStage();
    });
}

FolderData& FolderJob::folder() const
{
    // The cast relies on the constructor receiving a FolderData as the job's file.
    return static_cast<FolderData&>(*m_file);
}

std::shared_ptr<FolderData> FolderJob::folderPtr() const
{
    return std::static_pointer_cast<FolderData>(m_file);
}

void FolderJob::logFailure(const char* what, const std::string& path, const std::exception& e)
{
    std::cerr << what << " " << LogText::clip(path) << ": " << LogText::clip(e.what()) << std::endl;
}

bool FolderJob::folderExists() const
{
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_directory(m_file->m_pathLoc, ec);
}

void FolderJob::deleteDatabase()
{
    // With no database path there is nothing to remove; a missing file is ignored.
    if (m_file->m_pathCfg.empty()) return;
    std::error_code ec;
    std::filesystem::remove(m_file->m_pathCfg, ec);
}

bool FolderJob::readDatabase()
{
    try {
        // Exceptions are logged and become false, the same result as a missing database.
        return DbFolder::read(folder());
    } catch (const std::exception& e) {
        logFailure("folder database not read:", m_file->m_pathCfg, e);
        return false;
    }
}

std::optional<BizErrorCode> FolderJob::folderLimit(FileSizes sizes) const
{
    const FolderData& fd = folder();
    // Limits are checked in order: total size, then file and folder count, then single-file size.
    // The first hit is returned.
    if (m_cfg->fdSizeMax(fd.m_lenLoc)) return errFdSizeMax;
    if (m_cfg->fdChildMax(fd.m_fileCount + fd.m_folderCount)) return errFdChildMax;
    const std::int64_t fileLimit = m_cfg->fileSizeLimit();
    // The per-file check reads the database and runs only when sizes are Unchecked and the limit
    // is above zero; a limit of 0 skips it.
    if (sizes == FileSizes::Unchecked && fileLimit > 0 && DbFolder::anyFileOver(fd, fileLimit)) return errFdFileMax;
    return std::nullopt;
}

FolderJob::Outcome FolderJob::failWith(ErrorForm form, unsigned short code)
{
    m_errorForm = form;
    return Outcome::error(code);
}

FolderJob::Outcome FolderJob::failOnHash(unsigned short code, std::shared_ptr<FileData> file)
{
    // failOnHash() stores the file here, which sendError reads when the form is HashedFile.
    m_hashFailed = std::move(file);
    return failWith(ErrorForm::HashedFile, code);
}

std::optional<std::string> FolderJob::folderText(const Json::Value& extra, FolderFormFiles* files) const
{
    try {
        const FolderForm form(folder());
        // With `files`, their content is moved into the form, so the caller's FolderFormFiles is
        // used up.
        return files ? form.toJsonText(extra, std::move(*files)) : form.toJsonText(extra);
    } catch (const std::exception& e) {
        logFailure("folder database not read:", m_file->m_pathCfg, e);
        return std::nullopt;
    }
}

void FolderJob::sendText(std::string text) const
{
    // Without a route the text is dropped.
    if (m_route) m_route->send_msg(std::move(text));
}

void FolderJob::sendError(unsigned short code)
{
    switch (m_errorForm) {
    case ErrorForm::Folder:
        post_error(code);
        break;
    case ErrorForm::Limit:
        notice_error(code);
        break;
    case ErrorForm::HashedFile:
        post_error_note(code, *m_hashFailed);
        break;
    case ErrorForm::Gone:
        md5_error_gone();
        break;
    }
}

void FolderJob::post_error(unsigned short code)
{
    // failureDetail() is virtual; the base returns an empty message and an empty file object.
    const FailureDetail detail = failureDetail();
    sendEvent(Events::postError(m_file->m_id, code, detail.msg, detail.file));
}

void FolderJob::notice_error(unsigned short code)
{
    // Limit errors carry the code alone, with no message or file.
    sendEvent(Events::postError(m_file->m_id, code, std::nullopt));
}

void FolderJob::post_error_note(unsigned short code, const FileData& file)
{
    Json::Value members(Json::objectValue);
    file.toJson(members);
    sendEvent(Events::postError(m_file->m_id, code, std::nullopt, members));
}

void FolderJob::md5_error_gone()
{
    sendEvent(Events::md5Error(m_file->m_id, std::nullopt));
}

}  // namespace quorel
