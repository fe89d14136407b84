#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <json/json.h>

#include "core/hash/PrefixDigest.h"
#include "core/io/MapFileWriter.h"
#include "downloader/database/DbBlockReader.h"
#include "downloader/jobs/SavePoint.h"
#include "downloader/records/FileBlockData.h"
#include "engine/Events.h"
#include "engine/Job.h"
#include "engine/Ledger.h"
#include "engine/Progress.h"

class Dispatcher;
class JobRoute;

namespace brannix {

class BlockDown;
class DbFile;
class FileData;
class TaskMgr;

// Downloads one file in parallel blocks: opens the target at its full length as a mapped file,
// hands the unfinished blocks of the file's database to at most "ThreadBlock" block requests at
// once, reports progress once a second, saves its state every "ProcSaveTm" seconds and at the
// end, and tells the page how it ended. Every block is of the version of the file its first
// answer named; when the server's file changes, the file starts again from its first byte once
// per run (a second change ends it with 17). With an "md5", the file completes only when its
// digest, computed as its blocks land, is that one (else 21, and the next run fetches it whole). The download waits in the process's stage queue until its
// turn ("stage_wait" tells the page its place), then starts its thread. The waiting entry, and
// then the download thread, hold the worker until it ends; the worker leaves its task manager
// before it sends its final event. Its events go through its route to the connection that owns
// it now.
class FileDowner : public engine::Job {
public:
    FileDowner(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);
    ~FileDowner() override;

    // Raised when the download thread has finished, whatever the outcome.
    boost::signals2::signal<void()> entEnd;

    // Queues the download; its thread starts when its turn comes. Returns at once.
    virtual void down();

    // The item the download fetches.
    void setItem(std::shared_ptr<FileData> file);
    const std::shared_ptr<FileData>& getItem() const { return m_file; }
    // From now on the worker's events go to `connection` (a reloaded page, another tab): a
    // download still waiting tells it its place, and a stop under way ends with its stop event.
    void handTo(const std::shared_ptr<Dispatcher>& connection);
    bool reportsTo(const Dispatcher& connection) const;

    // The first two steps of a progress save, outside the database lock: reads what has arrived
    // (the blocks completed since the last save, then the bytes of the running blocks) and
    // flushes the file's data to disk. Nothing, logged, when the flush failed: that save is
    // skipped and the next one records those bytes.
    std::optional<SavePoint> durablePoint();
    // The last step, under mt_sql: writes the rows of `point`. Blocks whose completion could not
    // be written stay listed for the next save. False when nothing was written.
    bool saveState(DbFile& db, const SavePoint& point);
    // True when the file system of the target's folder has less free space than the bytes of
    // the target not yet allocated on disk (all of them for a new file).
    bool isDiskFull() const;

protected:
    // How a run ends for the page.
    using Outcome = engine::Outcome;
    using Ending = engine::Outcome::Ending;

    // The work of the download thread: fetches the item and tells how the run ended.
    virtual Outcome run() { return download(); }
    // One file's run from its existing block database: checks, block requests, end of the run.
    // A kind of item that must be prepared first (probed) does that here before the file's own run.
    virtual Outcome download();
    // Counts `n` more bytes written by a block request.
    virtual void received(std::int64_t n);
    // The file is whole on disk: its block database goes (a folder's file keeps it until the
    // folder has recorded the file as complete).
    virtual void dropDatabase();
    // Writes the empty file of an item of size 0 (a longer file found at its path is cut) and
    // drops its database; 21 when the item's "md5" is not that of an empty file.
    Outcome completeEmpty();
    // Ends what a run left behind: the timer, the digest, the target (the block threads have
    // ended with runBlocks).
    void finishRun();
    // Starts the tick of a run: it reports the progress and saves the state every "ProcSaveTm"
    // seconds (saveProgress), so that a crash loses at most that much of it.
    void startTicks();
    // One periodic save of the run's state, on a connection of its own; false when nothing was
    // written (the next save writes it).
    virtual bool saveProgress();
    // The stop flag of the download, shared with its block requests (and a folder's files).
    const std::shared_ptr<std::atomic_bool>& stopFlag() const { return stopState().flag(); }
    // How a run that did not complete ends for the page (stop, error, or nothing without "tip").
    Outcome stopOutcome() const;
    // Sends {"name":"down_begin","id":...}: the block download starts.
    void down_begin();

    virtual void down_error(unsigned short code);
    virtual void down_process();
    virtual void down_complete(const std::string& tm);
    void down_stoped();
    // The download's progress as its speed meter writes it.
    engine::Events::Tick speedTick() const;
    // Sends a built event to the page through the job's route.
    void sendEvent(const Json::Value& event) const;
    // Leaves the task manager's table (only while it still holds this worker).
    void unregister() override;
    // An exception that ended the run: a file system failure is the disk's (2), any other 0.
    Outcome failure(const std::exception& error) const override;
    void settle(const Outcome&) override { finishRun(); }
    void sendEnd(const Outcome& outcome) override;
    void ended() override { entEnd(); }
    std::string logName() const override;

    std::shared_ptr<FileData> m_file;
    // Bytes on disk against the item's length; its tick reports them and saves the state.
    engine::Progress m_progress;
    std::atomic<unsigned> errCode{0};
    std::atomic<bool> errors{false};
    std::shared_ptr<JobRoute> m_route;
    std::weak_ptr<TaskMgr> m_tsk;

    // False for a folder's file: a failed block (a refused write, an exception in a block
    // thread) fails that file at its end but does not stop the other files, which share the
    // stop flag.
    bool m_stopOnBlockError = true;
    std::mutex db_mt;
    std::mutex mt_sql;

private:    // The checks before any byte is fetched: the error code when the file cannot start.
    std::optional<unsigned short> refusal() const;
    Outcome fetchBlocks(DbFile& db);
    // Runs "ThreadBlock" block threads until every block is handed out and done, the file
    // stops, or the database has no block left to hand out; rethrows what ended a block thread.
    void runBlocks();
    // The body of one block thread: block after block, one Range request each, over the
    // thread's own libcurl handle, so that the connection the server keeps alive serves the
    // thread's next block too.
    void blockLoop();
    // The next block to fetch, registered as running; empty when none is left to hand out, the
    // file stops or a block failed.
    std::shared_ptr<BlockDown> nextBlock();
    std::shared_ptr<BlockDown> makeBlock(const std::shared_ptr<FileBlockData>& block);
    // No further block of the file is handed out; a file of its own also stops its running
    // blocks (a folder's file leaves the folder's shared stop flag alone).
    void endBlocks();
    void blockFailed(unsigned short code);
    // A block was answered with another version of the file: no further block is handed out.
    void versionChanged();
    // Forgets every byte received and the version they were of, so that the blocks are fetched
    // again from the new version; false when the database could not be reset.
    bool restartFile(DbFile& db);
    // With an "md5", starts hashing the file from the blocks already complete on disk.
    void startDigest(DbFile& db);
    // Whether the whole file at `path` has the item's digest: nothing when it has (or none is
    // given), else the error code. `digest` is the one computed while the file arrived, if any.
    std::optional<unsigned short> digestRefusal(const std::string& path, PrefixDigest* digest);
    // Ends a file whose bytes are not those of its digest: its blocks are forgotten, so that
    // the next run fetches it whole.
    Outcome digestMismatch();
    // Ends a file whose every byte arrived; `flushed`: the file was flushed after its last write.
    Outcome complete(bool flushed);

    // The target, open for one run: the block windows write into it, saves flush it.
    MapFileWriter m_writer;
    // The blocks of a run: handed out to the block threads, completed when the block is whole;
    // a save reads the bytes of the blocks out from the blocks themselves.
    using BlockLedger = engine::Ledger<std::shared_ptr<FileBlockData>>;

    int m_blockCount = 0;
    DbBlockReader blockRd;
    // The blocks of the running run, read from `blockRd`.
    std::unique_ptr<BlockLedger> m_blocks;
    // The digest of the file computed as its blocks land; only with an "md5".
    std::unique_ptr<PrefixDigest> m_digest;
    // Counts the starts of the file from its first byte within a run: a save taken before a
    // restart is not written after it.
    std::atomic<int> m_run{0};
    // A block was answered with another version of the file during this start.
    std::atomic<bool> m_changed{false};
};

}  // namespace brannix
