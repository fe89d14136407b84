#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/hash/PrefixDigest.h"
#include "core/io/MapFileWriter.h"
#include "downloader/database/DbBlockReader.h"
#include "downloader/jobs/SavePoint.h"
#include "downloader/records/FileBlockData.h"
#include "engine/Ledger.h"
#include "engine/Outcome.h"
#include "engine/Progress.h"

namespace brannix {

class BlockDown;
class BlockHandover;
class DbFile;
class FileData;

// One run of one file from its block database, on the calling thread: opens the target at its
// full length as a mapped file, hands the unfinished blocks to at most "ThreadBlock" block
// requests at once, counts their bytes, saves its state every "ProcSaveTm" seconds and at the
// end, and tells how it ended. Every block is of the version of the file its first answer
// named; when the server's file changes, the file starts again from its first byte once per run
// (a second change ends it with 17). With an "md5", the file completes only when its digest,
// computed as its blocks land, is that one (else 21, and the next run fetches it whole). It
// knows nothing of who started it: a file download and a folder's file both run one. The
// destructor ends what the run left behind (its tick, its digest, the target).
class FileRun {
public:
    using Outcome = engine::Outcome;

    struct Options {
        // The stop flag of the run, shared with its block requests (a folder's files share the
        // folder's).
        std::shared_ptr<std::atomic_bool> stop;
        // A file of its own: a failed block stops the others through the stop flag. A folder's
        // file leaves the folder's flag alone; the failure fails that file at its end.
        bool stopOnBlockError = true;
        // A folder's file: when complete, the block database stays (all blocks complete) until
        // the folder has recorded the file, so that a crash in between never fetches it again.
        bool keepDatabase = false;
        // Called on every tick of the run (about once a second), before its periodic save.
        std::function<void(const engine::Progress&)> onTick;
        // `n` more bytes of the file were written.
        std::function<void(std::int64_t)> onReceived;
    };

    FileRun(std::shared_ptr<FileData> file, Options options);
    ~FileRun();
    FileRun(const FileRun&) = delete;
    FileRun& operator=(const FileRun&) = delete;

    // The run from the file's existing block database: checks, block requests, end of the run.
    // Nothing when the file ended without all its bytes (see unfinished()).
    std::optional<Outcome> fetch();
    // How a run that ended without all its bytes ends: the code of the block failure that ended
    // it, a stop, or 14 when every block was handed out and ended yet bytes are missing (the
    // database is inconsistent).
    Outcome unfinished() const;
    // Writes the empty file of an item of size 0 (a longer file found at its path is cut) and
    // drops its database; 21 when the item's "md5" is not that of an empty file.
    Outcome completeEmpty();
    // True when the file system of the target's folder has less free space than the bytes of
    // the target not yet allocated on disk (all of them for a new file).
    bool isDiskFull() const;

private:
    using BlockLedger = engine::Ledger<std::shared_ptr<FileBlockData>>;

    // The checks before any byte is fetched: the error code when the file cannot start.
    std::optional<unsigned short> refusal() const;
    std::optional<Outcome> fetchBlocks(DbFile& db);
    bool stopped() const { return m_options.stop->load(); }
    // Starts the tick of the run: it calls onTick and saves the state every "ProcSaveTm"
    // seconds (saveProgress), so that a crash loses at most that much of it.
    void startTicks();
    // One periodic save of the run's state, on a connection of its own; false when nothing was
    // written (the next save writes it).
    bool saveProgress();
    // The first two steps of a progress save, outside the database lock: reads what has arrived
    // (the blocks completed since the last save, then the bytes of the running blocks) and
    // flushes the file's data to disk. Nothing, logged, when the flush failed: that save is
    // skipped and the next one records those bytes.
    std::optional<SavePoint> durablePoint();
    // The last step, under mt_sql: writes the rows of `point`. Blocks whose completion could not
    // be written stay listed for the next save. False when nothing was written.
    bool saveState(DbFile& db, const SavePoint& point);
    // Runs "ThreadBlock" block threads (each two lanes with "BlockAhead") until every block is handed out and done, the file
    // stops, or the database has no block left to hand out; rethrows what ended a block thread.
    void runBlocks();
    // The body of one block thread: block after block, one Range request each, over the
    // thread's own libcurl handle, so that the connection the server keeps alive serves the
    // thread's next block too.
    void blockLoop();
    // With "BlockAhead", one of the two lanes of a block thread: block after block over the
    // lane's own libcurl handle, each started while the other lane's block is near its end.
    void laneLoop(BlockHandover& handover, int lane);
    // The next block to fetch, registered as running; empty when none is left to hand out, the
    // file stops or a block failed.
    std::shared_ptr<BlockDown> nextBlock();
    std::shared_ptr<BlockDown> makeBlock(const std::shared_ptr<FileBlockData>& block);
    // Counts `n` more bytes written by a block request.
    void received(std::int64_t n);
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
    // The file is whole on disk: its block database goes (unless the options keep it).
    void dropDatabase();

    std::shared_ptr<FileData> m_file;
    const Options m_options;
    // A block failed or the file changed on the server: no further block is handed out.
    std::atomic<bool> errors{false};
    // The first code that ended the handing out of blocks.
    std::atomic<unsigned> errCode{0};
    // Guards the handing out of blocks.
    std::mutex db_mt;
    // Guards the block database: the paging of blocks, the saves, the restart.
    std::mutex mt_sql;

    // The target, open for the run: the block windows write into it, saves flush it.
    MapFileWriter m_writer;
    int m_blockCount = 0;
    DbBlockReader blockRd;
    // The blocks of the run, read from `blockRd`: handed out to the block threads, completed
    // when the block is whole; a save reads the bytes of the blocks out from the blocks
    // themselves.
    std::unique_ptr<BlockLedger> m_blocks;
    // The digest of the file computed as its blocks land; only with an "md5".
    std::unique_ptr<PrefixDigest> m_digest;
    // Counts the starts of the file from its first byte within the run: a save taken before a
    // restart is not written after it.
    std::atomic<int> m_start{0};
    // A block was answered with another version of the file during this start.
    std::atomic<bool> m_changed{false};
    // Bytes on disk against the file's length; its tick calls onTick and saves the state.
    // Declared last: its tick, which reads the members above, goes first.
    engine::Progress m_progress;
};

}  // namespace brannix
