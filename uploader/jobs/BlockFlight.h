#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/http/MultiTransfer.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/jobs/BlockTransfer.h"
#include "uploader/records/FileData.h"

namespace Vantor {
namespace IO {
class OffsetBlockReader;
}
}  // namespace Vantor

namespace quorel {

class BlockWriter;

// Up to "ThreadBlock" blocks of one file in flight at once, each on a transfer (and connection)
// of its own, all driven by one libcurl multi handle on the calling thread. Blocks may be
// answered in any order; the writer confirms them in block order only, so its count is always
// the prefix the server took from the start. Two blocks go alone: the first block of the file
// (its answer may bring fields that every later block carries) and the last one, sent once every
// block before it is confirmed, so that its "complete" and "lenSvr" headers hold. A block that
// fails in a curable way is sent again after its own wait ("BlockRetry"); one that fails for
// good ends the flight: no block leaves after it, the blocks after it that are in flight are
// dropped, and those before it may still finish (so the count reaches the hole, never beyond);
// then the failure is reported. A refusal (4xx) drops every block at once. Blocks go at most a
// few times "ThreadBlock" ahead of the first unconfirmed one, which bounds what a kill loses.
class BlockFlight {
public:
    BlockFlight(BlockWriter& writer, std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                std::shared_ptr<std::atomic_bool> stoped);

    // Sends blocks [first, count) of `count`; true when every one was confirmed.
    bool run(Vantor::IO::OffsetBlockReader& mf, int first, int count);

private:
    using Clock = std::chrono::steady_clock;

    // One transfer and the block it carries.
    struct Slot {
        std::unique_ptr<BlockTransfer> transfer;
        bool busy = false;
        int retries = 0;
        std::optional<Clock::time_point> retryAt;
    };

    // Whether block m_next may leave now.
    bool nextMayLeave() const;
    // Hands the blocks that may leave to idle slots.
    void fill(Vantor::IO::OffsetBlockReader& mf);
    void startDueRetries();
    void start(Slot& slot);
    void settle(Slot& slot, bool done);
    // Block `index` failed for good with `answer`: what ends the flight, unless an earlier block
    // fails too.
    void failAt(int index, BlockTransfer::Answer answer);
    void drop(Slot& slot);
    bool anyBusy() const;
    void accept(Slot& slot);
    Slot& slotOf(const WebClient* client);
    std::chrono::milliseconds waitTime() const;
    bool stopped() const { return m_stoped->load(); }

    BlockWriter& m_writer;
    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<std::atomic_bool> m_stoped;
    std::vector<Slot> m_slots;
    // Declared after the slots: the transfers it drives end before their clients go.
    MultiTransfer m_multi;
    int m_count = 0;
    // The next block to leave, and the next to be confirmed.
    int m_next = 0;
    int m_confirmed = 0;
    // Accepted blocks ahead of the confirmed ones, by index.
    std::map<int, BlockTransfer::Block> m_ahead;
    // The earliest block that failed for good, and how.
    std::optional<BlockTransfer::Answer> m_failure;
    int m_failedIndex = 0;
};

}  // namespace quorel
