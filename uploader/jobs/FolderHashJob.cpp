#include "uploader/jobs/FolderHashJob.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/db/DbCon.h"
#include "engine/Events.h"
#include "engine/Pool.h"
#include "engine/Progress.h"
#include "shell/channel/JobRoute.h"
#include "uploader/database/FdFileReader.h"
#include "uploader/database/FdMd5.h"
#include "uploader/jobs/ChildMd5.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace Events = engine::Events;

using Vantor::Db::DbCon;

namespace {

const int kHashPageRows = 100;
// Digests are stored in batches, so memory stays flat for a folder of any size.
const std::size_t kDigestBatch = 1000;

}  // namespace

// The shared state of one hash pass: the row reader and the digests not yet stored, under one
// lock (the reader and the writes share the connection), and the bytes hashed in the whole folder.
struct FolderHashJob::HashPass {
    DbCon con;
    std::mutex mt;
    FdFileReader reader;
    std::vector<std::pair<std::int64_t, std::string>> digests;
    std::shared_ptr<FileData> failedFile;
    bool dbFailed = false;
    engine::Progress hashed;
};

FolderHashJob::Outcome FolderHashJob::runStage()
{
    FolderData& fd = folder();
    if (!folderExists()) return failWith(ErrorForm::Gone, errReadFileLoc);
    std::optional<BizErrorCode> limit;
    bool readable = readDatabase();
    if (readable) {
        try {
            limit = folderLimit();
        } catch (const std::exception& e) {
            logFailure("folder database not read:", fd.m_pathCfg, e);
            readable = false;
        }
    }
    if (limit) return failWith(ErrorForm::Limit, *limit);
    if (!readable) return failWith(ErrorForm::Folder, errReadFiles);
    HashPass pass;
    pass.hashed.setBytesTotal(fd.m_lenLoc);
    hashFiles(pass);
    // Built while the job still holds the folder, as the scan's "scan_complete".
    if (!pass.dbFailed && !pass.failedFile && !stopState().stopped()) {
        if (std::optional<std::string> complete = md5CompleteText())
            m_completeText = std::move(*complete);
        else
            pass.dbFailed = true;
    }
    if (pass.dbFailed) return failWith(ErrorForm::Folder, errReadFiles);
    if (pass.failedFile) return failOnHash(errOpended, pass.failedFile);
    if (stopState().stopped()) return stopOutcome();
    return Outcome::complete();
}

// Hashes "Md5Thread" files at a time; every hash has ended before this returns.
void FolderHashJob::hashFiles(HashPass& pass)
{
    if (!pass.con.open(m_file->m_pathCfg)) {
        pass.dbFailed = true;
        return;
    }
    pass.reader = FdFileReader(&pass.con, FdFileReader::Rows::All, kHashPageRows);
    {
        engine::Pool threads(m_cfg->m_md5Thread);
        for (int i = 0; i < m_cfg->m_md5Thread; ++i) threads.submit([this, &pass] { hashNext(pass); });
        threads.wait();
    }
    std::lock_guard<std::mutex> lock(pass.mt);
    storeDigests(pass);
}

// One hash thread: takes the next file until none is left, the pass stopped or a file failed.
// Whatever escapes ends the pass as its other failures do: the file being hashed failed, or,
// between files, the database.
void FolderHashJob::hashNext(HashPass& pass)
{
    std::shared_ptr<FileData> hashing;
    try {
        while ((hashing = nextToHash(pass))) {
            hashFile(pass, hashing);
            hashing.reset();
        }
    } catch (const std::exception& e) {
        logFailure("folder hash failed:", m_file->m_pathLoc, e);
        hashFailed(pass, hashing);
    } catch (...) {
        hashFailed(pass, hashing);
    }
}

std::shared_ptr<FileData> FolderHashJob::nextToHash(HashPass& pass)
{
    std::lock_guard<std::mutex> lock(pass.mt);
    if (stopState().stopped() || pass.dbFailed || pass.failedFile) return nullptr;
    try {
        return pass.reader.next();
    } catch (const std::exception& e) {
        logFailure("folder files not read from", m_file->m_pathCfg, e);
        pass.dbFailed = true;
        return nullptr;
    }
}

void FolderHashJob::hashFile(HashPass& pass, const std::shared_ptr<FileData>& file)
{
    ChildMd5 child(file, folderPtr(), m_route, m_cfg, stopState().flag(), pass.hashed);
    child.entComplete.connect([this, &pass, &file](const std::string& digest) {
        std::lock_guard<std::mutex> lock(pass.mt);
        pass.digests.emplace_back(file->m_sqlID, digest);
        if (pass.digests.size() >= kDigestBatch) storeDigests(pass);
    });
    child.entError.connect([this, &pass, &file] { hashFailed(pass, file); });
    child.scan();
}

void FolderHashJob::hashFailed(HashPass& pass, const std::shared_ptr<FileData>& file)
{
    std::lock_guard<std::mutex> lock(pass.mt);
    if (!file)
        pass.dbFailed = true;
    else if (!pass.failedFile)
        pass.failedFile = file;
}

// Called with the pass's lock held.
void FolderHashJob::storeDigests(HashPass& pass)
{
    if (pass.digests.empty() || pass.dbFailed) return;
    try {
        FdMd5(&pass.con).update(pass.digests);
        pass.digests.clear();
    } catch (const std::exception& e) {
        logFailure("folder digests not stored to", m_file->m_pathCfg, e);
        pass.dbFailed = true;
    }
}

std::optional<std::string> FolderHashJob::md5CompleteText() const
{
    std::optional<std::string> data = folderText(Json::Value(Json::objectValue));
    if (!data) return std::nullopt;
    data->pop_back();  // the line feed ends the event, not its "data"
    return Events::folderMd5CompleteText(m_file->m_id, *data);
}

void FolderHashJob::sendComplete()
{
    sendText(std::move(m_completeText));
}

}  // namespace quorel
