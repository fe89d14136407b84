#include "downloader/jobs/FileRun.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/db/DbCon.h"
#include "core/hash/Md5Crypto.h"
#include "core/http/CurlOptions.h"
#include "core/io/FilePart.h"
#include "core/util/LogText.h"
#include "downloader/ErrorCode.h"
#include "downloader/database/DbFile.h"
#include "downloader/database/ItemStore.h"
#include "downloader/jobs/BlockDown.h"
#include "downloader/jobs/BlockHandover.h"
#include "downloader/jobs/decrypt/FileDecrypt.h"
#include "downloader/records/FileData.h"
#include "engine/PeriodicSave.h"
#include "engine/Pool.h"

namespace brannix {

using Vantor::Db::DbCon;

namespace {

// The size of the file at `path`, or -1 when there is none.
std::int64_t sizeOnDisk(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// The bytes allocated on disk for the file at `path`; 0 when there is none.
std::int64_t allocatedOnDisk(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const std::int64_t kSectorBytes = 512;
    return static_cast<std::int64_t>(st.st_blocks) * kSectorBytes;
}

}  // namespace

FileRun::FileRun(std::shared_ptr<FileData> file, Options options)
    : m_file(std::move(file)), m_options(std::move(options))
{
}

FileRun::~FileRun()
{
    m_progress.stop();
    m_digest.reset();
    m_writer.close();
}

std::optional<FileRun::Outcome> FileRun::fetch()
{
    if (const std::optional<unsigned short> code = refusal()) return Outcome::error(*code);
    if (m_file->m_lenSvr == 0) return completeEmpty();

    DbCon con;
    if (!ItemStore::open(*m_file, con, false)) return Outcome::error(errDbEmpty);
    DbFile db(&con);
    // A target that is gone or shorter than the file no longer holds the bytes its rows count.
    if (sizeOnDisk(m_file->m_pathLoc) < m_file->fetchLength() && !db.resetBlocks())
        return Outcome::error(errReadCfg);
    return fetchBlocks(db);
}

std::optional<unsigned short> FileRun::refusal() const
{
    std::error_code ignored;
    if (!std::filesystem::exists(m_file->m_pathDB, ignored)) return errDbEmpty;
    if (m_file->m_dbOtherItem) return errReadCfg;
    if (m_file->config().fileSizeMax(m_file->m_lenSvr)) return errSizeMax;
    if (m_file->m_encrypt && m_file->m_lenSvr > 0 &&
        !FileDecrypt::validLayout(m_file->m_lenSvr, m_file->m_lenSvrSec, m_file->m_blockSize))
        return errReadCfg;
    return std::nullopt;
}

FileRun::Outcome FileRun::completeEmpty()
{
    if (!m_file->m_md5.empty() && m_file->m_md5 != Md5Crypto().toString()) return digestMismatch();
    MapFileWriter writer;
    writer.setLength(0);
    if (!writer.open(m_file->chosenFolder(), m_file->m_pathLoc))
        return Outcome::error(FileData::localFault(writer.lastError()));
    if (!writer.cutToLength()) return Outcome::error(errReadFileLoc);
    writer.close();
    dropDatabase();
    return Outcome::complete();
}

std::optional<FileRun::Outcome> FileRun::fetchBlocks(DbFile& db)
{
    m_writer.setLength(m_file->fetchLength());
    if (!m_writer.open(m_file->chosenFolder(), m_file->m_pathLoc))
        return Outcome::error(FileData::localFault(m_writer.lastError()));

    blockRd.m_con = db.m_con;
    blockRd.max_id = -1;
    blockRd.m_mt = &mt_sql;
    m_blockCount = db.blockCount();
    m_blocks = std::make_unique<BlockLedger>(blockRd, [](const std::shared_ptr<FileBlockData>& block) { return block->m_id; },
                                             m_blockCount, db.blockCmpCount());
    m_file->m_lenLoc = db.lenLoc();
    m_file->m_version = std::make_shared<ResourceVersion>(db.validator());
    m_changed = false;
    startDigest(db);

    m_progress.restartAt(m_file->getLenLoc());
    m_progress.setBytesTotal(m_file->fetchLength());
    startTicks();

    runBlocks();
    if (m_changed && errCode == errLenSvrUnMatch && !stopped() && restartFile(db)) runBlocks();
    m_progress.stop();

    // Saved also when complete: a decryption that fails keeps the database, which must then say
    // that every block is already here.
    const std::optional<SavePoint> point = durablePoint();
    if (point) {
        std::lock_guard<std::mutex> lock(mt_sql);
        saveState(db, *point);
    }
    const bool ok = m_file->getLenLoc() == m_file->fetchLength();
    blockRd.m_con = nullptr;
    db.m_con->close();
    if (!ok) return std::nullopt;
    return complete(point.has_value());
}

void FileRun::startTicks()
{
    // The saves live as long as the run's timer, which an exception stops only when the run goes.
    m_progress.start(
        [this] {
            if (m_options.onTick) m_options.onTick(m_progress);
        },
        std::make_shared<engine::PeriodicSave>(std::chrono::seconds(m_file->config().m_tmSaveProc),
                                               [this] { return saveProgress(); }));
}

// The file's data is flushed before the lock is taken: blocks go on being handed out while the
// disk writes.
bool FileRun::saveProgress()
{
    const std::optional<SavePoint> point = durablePoint();
    if (!point) return false;
    std::lock_guard<std::mutex> lock(mt_sql);
    DbCon con;
    if (!ItemStore::open(*m_file, con, false)) return false;
    DbFile db(&con);
    return saveState(db, *point);
}

void FileRun::runBlocks()
{
    const int threads = std::min(m_file->config().m_threadBlock, m_blockCount - m_blocks->handedOut());
    if (threads < 1) return;
    const bool ahead = m_file->config().m_blockAhead;
    // Each block thread's handover between its two lanes; outlives the pool's threads.
    std::vector<std::unique_ptr<BlockHandover>> handovers;
    const int lanes = ahead ? BlockHandover::kLanes : 1;
    // A block thread ended by an exception ends the handing out of blocks.
    engine::Pool pool(threads * lanes, [this] { endBlocks(); });
    for (int i = 0; i < threads; ++i) {
        if (!ahead) {
            pool.submit([this] { blockLoop(); });
            continue;
        }
        BlockHandover* handover = handovers.emplace_back(std::make_unique<BlockHandover>()).get();
        for (int lane = 0; lane < lanes; ++lane) pool.submit([this, handover, lane] { laneLoop(*handover, lane); });
    }
    pool.wait();
}

void FileRun::blockLoop()
{
    // Without a handle of its own (no memory) each request makes one.
    const CurlEasyHandle session(curl_easy_init());
    while (const std::shared_ptr<BlockDown> request = nextBlock()) request->down_thread(session.get());
}

// A block is checked out only once the lane may start it: a block handed out is always under
// way, never waiting behind the other lane.
void FileRun::laneLoop(BlockHandover& handover, int lane)
{
    const CurlEasyHandle session(curl_easy_init());
    for (;;) {
        const BlockHandover::Turn turn(handover, lane);
        const std::shared_ptr<BlockDown> request = nextBlock();
        if (!request) return;
        const std::shared_ptr<FileBlockData>& block = request->block();
        request->entProcess.connect([&handover, lane, block](unsigned long n) {
            handover.received(lane, static_cast<std::int64_t>(n), block->m_length - block->m_lenRecv.load());
        });
        request->down_thread(session.get());
    }
}

std::shared_ptr<BlockDown> FileRun::nextBlock()
{
    std::lock_guard<std::mutex> lock(db_mt);
    // A failed block ends the handing out of this file's blocks, even where it stops nothing else.
    if (stopped() || errors) return nullptr;
    std::optional<std::shared_ptr<FileBlockData>> block;
    try {
        block = m_blocks->checkOut();
    } catch (const std::exception& e) {
        // Nothing more is handed out; the file ends with what it has.
        std::cerr << "download " << LogText::clip(m_file->m_id) << ": cannot read its blocks (" << LogText::clip(e.what())
                  << ")" << std::endl;
        return nullptr;
    }
    if (!block) return nullptr;
    return makeBlock(*block);
}

std::shared_ptr<BlockDown> FileRun::makeBlock(const std::shared_ptr<FileBlockData>& block)
{
    std::shared_ptr<FilePart> window = m_writer.getWriteWindow(block->m_offset, block->m_length);
    if (window) window->seek(block->m_lenRecv.load(), SEEK_SET);
    auto request = std::make_shared<BlockDown>(m_file, block, std::move(window), m_options.stop);
    request->entComplete.connect([this, block] {
        // The block's bytes head for the disk now, so that the next save or the end of the
        // download waits only for the last of them.
        m_writer.startWriteback(block->m_offset, block->m_length);
        if (m_digest) m_digest->markDone(block->m_offset, block->m_length);
        m_blocks->complete(block->m_id);
    });
    request->entError.connect([this](unsigned short code) { blockFailed(code); });
    request->entChanged.connect([this] { versionChanged(); });
    request->entProcess.connect([this](unsigned long n) { received(static_cast<std::int64_t>(n)); });
    return request;
}

void FileRun::received(std::int64_t n)
{
    m_file->m_lenLoc += n;
    m_progress.add(n);
    if (m_options.onReceived) m_options.onReceived(n);
}

void FileRun::endBlocks()
{
    errors = true;
    if (m_options.stopOnBlockError) *m_options.stop = true;
}

void FileRun::blockFailed(unsigned short code)
{
    endBlocks();
    unsigned expected = 0;
    errCode.compare_exchange_strong(expected, code);
}

// The other blocks under way end as they are (their bytes are forgotten with the rest); the
// stop flag stays as it is, so that the file can start again.
void FileRun::versionChanged()
{
    m_changed = true;
    errors = true;
    unsigned expected = 0;
    errCode.compare_exchange_strong(expected, errLenSvrUnMatch);
}

bool FileRun::restartFile(DbFile& db)
{
    std::cerr << "download " << LogText::clip(m_file->m_id)
              << ": the file changed on the server, fetching it again from its first byte" << std::endl;
    // The books start over before the database lock is taken: a block thread holds the books'
    // hand-out lock while it reads a page under the database lock, so the two are always taken in
    // that order. A save between the two steps writes the old run's rows into the old database,
    // which the restart then clears; one after them belongs to the old run and is dropped.
    m_blocks->restart(m_blockCount, 0);
    std::lock_guard<std::mutex> lock(mt_sql);
    if (!db.restart()) return false;
    ++m_start;
    m_file->m_version->forget();
    if (m_digest) m_digest->restart();
    blockRd.max_id = -1;
    m_file->m_lenLoc = 0;
    m_progress.restartAt(0);
    m_changed = false;
    errCode = 0;
    errors = false;
    return true;
}

void FileRun::startDigest(DbFile& db)
{
    if (m_file->m_md5.empty() || m_file->m_encrypt) return;
    m_digest = std::make_unique<PrefixDigest>(m_file->m_pathLoc, m_file->m_lenSvr);
    db.eachComplete([this](std::int64_t offset, std::int64_t length) { m_digest->markDone(offset, length); });
}

// The completed blocks and the running ones are read at one instant: a block is in exactly one
// of the two lists.
std::optional<SavePoint> FileRun::durablePoint()
{
    if (!m_blocks) return std::nullopt;
    const int run = m_start;
    const BlockLedger::Snapshot taken = m_blocks->snapshot();
    std::vector<int> completed;
    for (const std::shared_ptr<FileBlockData>& block : taken.completed) completed.push_back(block->m_id);
    FileBlockList running;
    for (const BlockLedger::Out& out : taken.out) running.push_back(out.work);
    // Read after the bytes: the version of an answer is known before any of its bytes land.
    SavePoint point(std::move(completed), running, m_file->m_version->validator(), run);
    if (point.flush(m_writer)) return point;
    std::cerr << "download " << m_file->m_id << ": cannot flush its data to disk (" << std::strerror(errno)
              << "), progress not saved this time" << std::endl;
    return std::nullopt;
}

bool FileRun::saveState(DbFile& db, const SavePoint& point)
{
    if (point.run() != m_start || !m_blocks || !point.commit(db)) return false;
    m_blocks->saved(point.completed().size());
    return true;
}

bool FileRun::isDiskFull() const
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(m_file->m_pathLoc).parent_path();
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    // Unknown free space: the reservation of the file's length decides.
    if (error) return false;
    const std::int64_t missing = m_file->fetchLength() - allocatedOnDisk(m_file->m_pathLoc);
    return missing > 0 && space.available < static_cast<std::uintmax_t>(missing);
}

FileRun::Outcome FileRun::complete(bool flushed)
{
    const std::string& path = m_file->m_pathLoc;
    std::error_code ignored;
    if (m_file->m_encrypt) {
        FileDecrypt decrypt(m_file->config().m_key, m_file->chosenFolder());
        switch (decrypt.dec(path, m_file->m_lenSvr, m_file->m_lenSvrSec, m_file->m_blockSize)) {
        case DecryptResult::ok:
            break;
        case DecryptResult::badLayout:
            return Outcome::error(errReadCfg);
        case DecryptResult::diskFull:
            return Outcome::error(errDiskFull);
        case DecryptResult::readFailed:
            return Outcome::error(errReadFileLoc);
        }
        if (const std::optional<unsigned short> code = digestRefusal(decrypt.pathTemp(), nullptr)) {
            std::filesystem::remove(decrypt.pathTemp(), ignored);
            return *code == errDigestMismatch ? digestMismatch() : Outcome::error(*code);
        }
        dropDatabase();
        if (!decrypt.commit()) return Outcome::error(errReadFileLoc);
        return Outcome::complete();
    }
    // A longer file found at the path keeps no stale bytes past the download.
    const bool resized = sizeOnDisk(path) > m_file->m_lenSvr;
    if (resized && !m_writer.cutToLength()) return Outcome::error(errReadFileLoc);
    // The file is whole on disk before the database that could resume it goes.
    if ((resized || !flushed) && !m_writer.flush()) {
        std::cerr << "download " << m_file->m_id << ": cannot flush the complete file to disk ("
                  << std::strerror(errno) << ")" << std::endl;
        return Outcome::error(errReadFileLoc);
    }
    if (const std::optional<unsigned short> code = digestRefusal(path, m_digest.get()))
        return *code == errDigestMismatch ? digestMismatch() : Outcome::error(*code);
    dropDatabase();
    return Outcome::complete();
}

std::optional<unsigned short> FileRun::digestRefusal(const std::string& path, PrefixDigest* digest)
{
    if (m_file->m_md5.empty()) return std::nullopt;
    std::unique_ptr<PrefixDigest> wholePass;
    if (!digest) {
        // No digest grew with the file (a decrypted one): one pass over it now.
        wholePass = std::make_unique<PrefixDigest>(path, m_file->m_lenSvr);
        digest = wholePass.get();
    }
    // Every byte is on disk now: what was not hashed yet is read at once.
    digest->markDone(0, m_file->m_lenSvr);
    const std::optional<std::string> md5 = digest->finish();
    if (!md5) return errReadFileLoc;
    if (*md5 == m_file->m_md5) return std::nullopt;
    return errDigestMismatch;
}

FileRun::Outcome FileRun::digestMismatch()
{
    std::cerr << "download " << LogText::clip(m_file->m_id)
              << ": its MD5 is not the one given; the next run fetches it whole" << std::endl;
    DbCon con;
    if (ItemStore::open(*m_file, con, false)) DbFile(&con).restart();
    return Outcome::error(errDigestMismatch);
}

void FileRun::dropDatabase()
{
    if (m_options.keepDatabase) return;
    std::error_code ignored;
    std::filesystem::remove(m_file->m_pathDB, ignored);
}

FileRun::Outcome FileRun::unfinished() const
{
    if (errors) return Outcome::error(static_cast<unsigned short>(errCode.load()));
    if (stopped()) return Outcome::stopped();
    // Every block was handed out and ended, yet bytes are missing: the database is inconsistent.
    return Outcome::error(errReadCfg);
}

}  // namespace brannix
