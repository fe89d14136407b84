#include "uploader/FdUploader.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/threading/ThreadSet.h"
#include "core/util/DateTime.h"
#include "core/util/LogText.h"
#include "core/util/UnitConvert.h"
#include "shell/JobRoute.h"
#include "uploader/ChildMd5.h"
#include "uploader/ChildUploader.h"
#include "uploader/database/FdMd5.h"
#include "uploader/FolderData.h"
#include "uploader/FolderSeler.h"
#include "uploader/proc_writer.h"

namespace quorel {

using Vantor::Db::DbCon;
using Vantor::Db::DbError;
using Vantor::System::DateTime;

namespace {

const std::int64_t kScanEventMs = 1000;
const int kHashPageRows = 100;
// Digests are stored in batches, so memory stays flat for a folder of any size.
const std::size_t kDigestBatch = 1000;

bool folderExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

void logFailure(const char* what, const std::string& path, const std::exception& e)
{
    std::cerr << what << " " << LogText::clip(path) << ": " << LogText::clip(e.what()) << std::endl;
}

}  // namespace

// The shared state of one hash pass: the row reader and the digests not yet stored, under one
// lock (the reader and the writes share the connection).
struct FdUploader::HashPass {
    DbCon con;
    std::mutex mt;
    FdFileReader reader;
    std::vector<std::pair<std::int64_t, std::string>> digests;
    std::shared_ptr<FileData> failedFile;
    bool dbFailed = false;
    std::shared_ptr<std::atomic<std::int64_t>> lenTotal = std::make_shared<std::atomic<std::int64_t>>(0);
};

FdUploader::FdUploader(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk)
    : Uploader(std::move(route), std::move(tsk))
{
}

FolderData& FdUploader::folder() const
{
    return static_cast<FolderData&>(*m_file);
}

std::shared_ptr<FolderData> FdUploader::folderPtr() const
{
    return std::static_pointer_cast<FolderData>(m_file);
}

void FdUploader::endWork()
{
    m_working = false;
    unregister();
}

void FdUploader::deleteDatabase()
{
    if (m_file->m_pathCfg.empty()) return;
    std::error_code ec;
    std::filesystem::remove(m_file->m_pathCfg, ec);
}

bool FdUploader::readDatabase()
{
    try {
        return DbFolder::read(folder());
    } catch (const std::exception& e) {
        logFailure("folder database not read:", m_file->m_pathCfg, e);
        return false;
    }
}

std::optional<BizErrorCode> FdUploader::folderLimit() const
{
    const FolderData& fd = folder();
    if (m_cfg->fdSizeMax(fd.m_lenLoc)) return errFdSizeMax;
    if (m_cfg->fdChildMax(fd.m_fileCount + fd.m_folderCount)) return errFdChildMax;
    const std::int64_t fileLimit = m_cfg->fileSizeLimit();
    if (fileLimit > 0 && DbFolder::anyFileOver(fd, fileLimit)) return errFdFileMax;
    return std::nullopt;
}

// --- scan ---

void FdUploader::scan()
{
    if (m_working.exchange(true)) return;
    *m_stoped = false;
    *m_stopManual = false;
    startStage([this] { scanStage(); });
}

void FdUploader::scanStage()
{
    FolderData& fd = folder();
    fd.m_pathCfg = fd.genCfgPath();
    deleteDatabase();
    m_scanTick = static_cast<std::int64_t>(DateTime::getTickCount());
    std::optional<unsigned short> limit;
    bool written = true;
    try {
        FolderSeler seler(folderPtr(), m_stoped, m_cfg);
        seler.entProcess.connect([this](int count, std::int64_t len) { scan_process(count, len); });
        seler.entError.connect([&limit](unsigned short code) { limit = code; });
        seler.sel(fd.m_pathLoc);
    } catch (const std::exception& e) {
        logFailure("folder scan not written to", fd.m_pathCfg, e);
        written = false;
    }
    if (!written || stoped()) {
        deleteDatabase();
        endWork();
        if (!written)
            post_error(errReadFiles);
        else if (limit)
            post_error(*limit);
        else if (m_stopTip)
            post_stoped();
        return;
    }
    std::optional<BizErrorCode> code;
    try {
        code = folderLimit();
    } catch (const std::exception& e) {
        logFailure("folder database not read:", fd.m_pathCfg, e);
        code = errReadFiles;
    }
    const bool exists = folderExists(fd.m_pathLoc);
    // Built while the worker still holds the folder: once it has left, the page's commands may
    // change the record.
    std::optional<std::string> complete;
    if (exists && !code) {
        complete = scanCompleteText();
        if (!complete) code = errReadFiles;
    }
    endWork();
    if (!exists)
        md5_error(errReadFileLoc);
    else if (code == errReadFiles)
        post_error(errReadFiles);
    else if (code)
        notice_error(*code);
    else
        sendText(*complete);
}

void FdUploader::scan_process(int count, std::int64_t len)
{
    const auto now = static_cast<std::int64_t>(DateTime::getTickCount());
    if (now - m_scanTick < kScanEventMs || stoped()) return;
    m_scanTick = now;
    Json::Value v;
    v["count"] = count;
    v["size"] = UnitConvert::toUnit(len);
    sendEvent("scan_process", v);
}

// --- hash pass ---

void FdUploader::check()
{
    if (m_working.exchange(true)) return;
    *m_stoped = false;
    *m_stopManual = false;
    startStage([this] { checkStage(); });
}

void FdUploader::checkStage()
{
    FolderData& fd = folder();
    if (!folderExists(fd.m_pathLoc)) {
        endWork();
        md5_error(errReadFileLoc);
        return;
    }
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
    if (!readable || limit) {
        endWork();
        if (limit)
            notice_error(*limit);
        else
            post_error(errReadFiles);
        return;
    }
    HashPass pass;
    hashFiles(pass);
    // Built while the worker still holds the folder, as the scan's "scan_complete".
    std::optional<std::string> complete;
    if (!pass.dbFailed && !pass.failedFile && !stoped()) {
        complete = md5CompleteText();
        if (!complete) pass.dbFailed = true;
    }
    endWork();
    if (pass.dbFailed)
        post_error(errReadFiles);
    else if (pass.failedFile)
        post_error_note(errOpended, *pass.failedFile);
    else if (stoped()) {
        if (m_stopTip) post_stoped();
    } else
        sendText(*complete);
}

// Hashes "Md5Thread" files at a time; every hash has ended before this returns.
void FdUploader::hashFiles(HashPass& pass)
{
    if (!pass.con.open(m_file->m_pathCfg)) {
        pass.dbFailed = true;
        return;
    }
    pass.reader = FdFileReader(&pass.con, FdFileReader::Rows::All, kHashPageRows);
    {
        ThreadSet threads;
        for (int i = 0; i < m_cfg->m_md5Thread; ++i) threads.start([this, &pass] { hashNext(pass); });
    }
    std::lock_guard<std::mutex> lock(pass.mt);
    storeDigests(pass);
}

// One hash thread: takes the next file until none is left, the pass stopped or a file failed.
// Whatever escapes ends the pass as its other failures do: the file being hashed failed, or,
// between files, the database.
void FdUploader::hashNext(HashPass& pass)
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

std::shared_ptr<FileData> FdUploader::nextToHash(HashPass& pass)
{
    std::lock_guard<std::mutex> lock(pass.mt);
    if (stoped() || pass.dbFailed || pass.failedFile) return nullptr;
    try {
        return pass.reader.next();
    } catch (const std::exception& e) {
        logFailure("folder files not read from", m_file->m_pathCfg, e);
        pass.dbFailed = true;
        return nullptr;
    }
}

void FdUploader::hashFile(HashPass& pass, const std::shared_ptr<FileData>& file)
{
    ChildMd5 child(file, folderPtr(), m_route, m_cfg, m_stoped, pass.lenTotal);
    child.entComplete.connect([this, &pass, &file](const std::string& digest) {
        std::lock_guard<std::mutex> lock(pass.mt);
        pass.digests.emplace_back(file->m_sqlID, digest);
        if (pass.digests.size() >= kDigestBatch) storeDigests(pass);
    });
    child.entError.connect([this, &pass, &file] { hashFailed(pass, file); });
    child.scan();
}

void FdUploader::hashFailed(HashPass& pass, const std::shared_ptr<FileData>& file)
{
    std::lock_guard<std::mutex> lock(pass.mt);
    if (!file)
        pass.dbFailed = true;
    else if (!pass.failedFile)
        pass.failedFile = file;
}

// Called with the pass's lock held.
void FdUploader::storeDigests(HashPass& pass)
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

// --- upload ---

void FdUploader::post()
{
    if (m_working.exchange(true)) return;
    *m_stoped = false;
    *m_stopManual = false;
    errors = false;
    errCode = 0;
    errMsg.clear();
    startStage([this] { postStage(); });
}

void FdUploader::postStage()
{
    FolderData& fd = folder();
    if (!folderExists(fd.m_pathLoc)) {
        endWork();
        post_error(errReadFileLoc);
        return;
    }
    DbCon con;
    if (!con.open(fd.m_pathCfg)) {
        endWork();
        post_error(errReadFiles);
        return;
    }
    filesRd = FdFileReader(&con, FdFileReader::Rows::Incomplete);
    filesRd.m_mt = &m_sql_mt;
    filesCmp = fd.m_cmpCount.load();
    filesCmpId.make(std::max(0, fd.m_fileCount - filesCmp));
    proc_writer pw(fd.m_pathCfg, m_cfg->m_tmSaveProc, m_sql_mt, filesCmpId, works);

    m_speed.setLenLoc(fd.m_lenLoc);
    m_speed.setLenSvr(fd.getLenSvr());
    {
        boost::signals2::scoped_connection tick = m_speed.entTick.connect([this, &pw] {
            post_process();
            pw.save(false);
        });
        m_speed.start();
        {
            ThreadSet threads;
            for (int i = 0; i < m_cfg->m_fdThread; ++i) threads.start([this] { uploadFiles(); });
        }
        m_speed.stop();
    }
    // What the periodic saves have not written yet; a save that fails ends the run with 16.
    if (!fd.allComplete() && !pw.save_folder()) fail(errReadFiles, std::string(), nullptr);
    filesRd = FdFileReader();
    con.close();
    m_working = false;
    if (fd.allComplete()) deleteDatabase();
    unregister();
    announcePostEnd();
}

void FdUploader::announcePostEnd()
{
    if (!m_stopTip) return;
    if (folder().allComplete())
        post_complete_all();
    else if (*m_stopManual)
        post_stoped();
    else if (errors)
        post_error(static_cast<unsigned short>(errCode.load()));
    else if (stoped())
        post_stoped();
}

// One upload thread: sends files one after the other until none is left or the folder stopped.
void FdUploader::uploadFiles()
{
    try {
        while (std::shared_ptr<FileData> file = nextFile()) postChild(file);
    } catch (const std::exception& e) {
        logFailure("folder upload failed:", m_file->m_pathLoc, e);
        fail(errPost, std::string(), nullptr);
    } catch (...) {
        fail(errPost, std::string(), nullptr);
    }
}

std::shared_ptr<FileData> FdUploader::nextFile()
{
    std::lock_guard<std::mutex> lock(db_mt);
    if (stoped() || filesCmp >= folder().m_fileCount) return nullptr;
    if (files.empty()) {
        try {
            filesRd.nextRecordset(files);
        } catch (const std::exception& e) {
            logFailure("folder files not read from", m_file->m_pathCfg, e);
        }
    }
    if (files.empty()) {
        fail(errReadFiles, std::string(), nullptr);
        return nullptr;
    }
    std::shared_ptr<FileData> file = std::move(files.front());
    files.pop_front();
    filesCmp += 1;
    return file;
}

void FdUploader::postChild(const std::shared_ptr<FileData>& file)
{
    file->m_cfg = m_cfg;
    const int row = file->m_sqlID;
    FolderData& fd = folder();
    ChildUploader child(m_cfg, folderPtr(), file, m_stoped, m_stopManual);
    child.entComplete.connect([this, &fd, row] {
        fd.m_cmpCount += 1;
        filesCmpId.append(row);
        works.del(row);
    });
    child.entBlockComplete.connect([this, &fd, &file, row](std::uint64_t length) {
        fd.m_lenSvr += static_cast<std::int64_t>(length);
        works.insert(row, RowProgress{file->getLenSvr(), file->fieldsToStr()});
    });
    child.entError.connect([this, &file](unsigned short code, const std::string& msg) { fail(code, msg, file); });
    child.entProcess.connect([this](std::uint64_t, std::uint64_t, std::uint64_t sent) {
        m_speed.update(static_cast<std::int64_t>(sent));
    });
    child.post();
}

void FdUploader::fail(unsigned short code, const std::string& msg, const std::shared_ptr<FileData>& file)
{
    // A child's failure already set the stop flag; the folder's own failures set it here.
    if (!file) *m_stoped = true;
    std::lock_guard<std::mutex> lock(m_errMt);
    if (errors || *m_stopManual) return;
    errors = true;
    errCode = code;
    errMsg = msg;
    if (code == errOpended) fileErr = file;
}

// --- events ---

void FdUploader::post_process()
{
    if (stoped()) return;
    const FolderData& fd = folder();
    Json::Value v;
    v["percent"] = m_speed.percent();
    v["time"] = m_speed.time();
    v["lenSvr"] = Json::Int64(fd.getLenSvr());
    v["lenPost"] = m_speed.lenSend();
    v["speed"] = m_speed.speed();
    v["fileIndex"] = filesCmp.load();
    v["fileCount"] = fd.m_fileCount;
    sendEvent("post_process", v);
}

void FdUploader::post_error(unsigned short code)
{
    Json::Value v(Json::objectValue);
    {
        std::lock_guard<std::mutex> lock(m_errMt);
        if (fileErr) fileErr->toJson(v);
        v["msg"] = errMsg;
    }
    v["value"] = code;
    sendEvent("post_error", v);
}

void FdUploader::notice_error(unsigned short code)
{
    Json::Value v;
    v["value"] = code;
    sendEvent("post_error", v);
}

void FdUploader::post_error_note(unsigned short code, const FileData& file)
{
    Json::Value v;
    file.toJson(v);
    v["value"] = code;
    sendEvent("post_error", v);
}

void FdUploader::md5_error(unsigned short)
{
    sendEvent("md5_error");
}

void FdUploader::post_complete_all()
{
    const FolderData& fd = folder();
    Json::Value v;
    v["completes"] = fd.m_cmpCount.load();
    v["fileCount"] = fd.m_fileCount;
    sendEvent("post_complete", v);
}

std::optional<std::string> FdUploader::md5CompleteText() const
{
    std::optional<std::string> data = folderText(Json::Value(Json::objectValue));
    if (!data) return std::nullopt;
    data->pop_back();  // the line feed ends the event, not its "data"
    Json::Value id(m_file->m_id);
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return "{\"data\":" + *data + ",\"id\":" + writer.write(id) + ",\"name\":\"md5_complete\"}\n";
}

std::optional<std::string> FdUploader::scanCompleteText() const
{
    Json::Value extra;
    extra["name"] = "scan_complete";
    return folderText(extra);
}

std::optional<std::string> FdUploader::folderText(const Json::Value& extra) const
{
    try {
        return folder().toJsonText(extra);
    } catch (const std::exception& e) {
        logFailure("folder database not read:", m_file->m_pathCfg, e);
        return std::nullopt;
    }
}

void FdUploader::sendText(const std::string& text) const
{
    if (m_route) m_route->send_msg(text);
}

}  // namespace quorel
