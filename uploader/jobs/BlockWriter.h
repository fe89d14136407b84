#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "core/http/RetryPolicy.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/jobs/BlockTransfer.h"
#include "uploader/records/FileData.h"

namespace Vantor {
namespace IO {
class OffsetBlockReader;
}
}  // namespace Vantor

namespace quorel {

// Uploads a file block by block (BlockTransfer) and, as the server takes them, advances the
// record's byte count over the blocks it confirmed from the start. With "ThreadBlock" 1 the
// blocks go one after the other through one libcurl handle (with "KeepAlive", over one
// connection); with more, up to that many blocks are in flight at once (BlockFlight). With
// "BlockRetry", a block whose transfer failed or got a 5xx answer is sent again after a growing
// wait; only its last try reports.
class BlockWriter {
public:
    // `file` is the record being uploaded (its block size is used), `cfg` the configuration the
    // upload started with, `stoped` the worker's stop flag.
    BlockWriter(std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                std::shared_ptr<std::atomic_bool> stoped);

    // (code, message) of a failed block; a transport failure fires first with errPost and "".
    boost::signals2::signal<void(unsigned short, const std::string&)> entError;
    // (body bytes so far, bytes in this chunk, payload bytes in this chunk); a block sent again
    // counts only the payload beyond what its earlier tries counted.
    boost::signals2::signal<void(std::uint64_t, std::uint64_t, std::uint64_t)> entProcess;
    // The bytes sent for an accepted block, in block order: a block that came in ahead of an
    // earlier one reports once the earlier one is in.
    boost::signals2::signal<void(std::uint64_t)> entComplete;

    // Sends block `blockIndex` (from 0) of `blockCount`; true when the server accepted it.
    bool post(Vantor::IO::OffsetBlockReader& mf, int blockCount, int blockIndex);
    // Sends the file's blocks from the one that holds the server's byte count (a count inside a
    // block resends that block from its start) and records their number on the file; an empty
    // file is one empty block. True when every block was accepted; false at the first block that
    // fails, once stopped, or when the server's count lies beyond the file's last block.
    bool postBlocks(Vantor::IO::OffsetBlockReader& mf);

    // Reports a block that failed for good. A server that refused a block may have dropped what
    // it held of the file (a whole file that failed its check): no count of confirmed bytes is
    // trusted any more, so the next run starts from the server's own count.
    void fail(const BlockTransfer::Answer& answer);
    // Counts an accepted block whose bytes follow the ones confirmed before it.
    void confirm(const BlockTransfer::Block& block);
    // Tells why a block is sent again.
    void noteRetry(const BlockTransfer::Block& block, const BlockTransfer::Answer& answer, int retry,
                   RetryPolicy::Wait wait) const;
    const RetryPolicy& retryPolicy() const { return m_retry; }

private:
    // Sends the loaded block, again while its failures may pass and retries are left.
    BlockTransfer::Answer sendWithRetries();
    bool postInOrder(Vantor::IO::OffsetBlockReader& mf, int first, int count);

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<std::atomic_bool> m_stoped;
    RetryPolicy m_retry;
    BlockTransfer m_transfer;
};

}  // namespace quorel
