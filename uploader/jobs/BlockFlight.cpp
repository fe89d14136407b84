#include "uploader/jobs/BlockFlight.h"

#include <algorithm>
#include <string>

#include "uploader/BizErrorCode.h"
#include "uploader/jobs/BlockWriter.h"

namespace quorel {

namespace {

// The longest the loop waits without looking at the stop flag.
constexpr std::chrono::milliseconds kLongestWait{100};
// How many blocks per slot may lie ahead of the first unconfirmed one: while one block waits out
// its retries the others go on, but not so far that a kill makes the resume send much again.
constexpr int kWindowPerSlot = 4;

}  // namespace

BlockFlight::BlockFlight(BlockWriter& writer, std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                         std::shared_ptr<std::atomic_bool> stoped)
    : m_writer(writer), m_file(std::move(file)), m_cfg(std::move(cfg)), m_stoped(std::move(stoped))
{
}

bool BlockFlight::run(Vantor::IO::OffsetBlockReader& mf, int first, int count)
{
    m_count = count;
    m_next = first;
    m_confirmed = first;
    m_slots.resize(static_cast<std::size_t>(std::min(m_cfg->m_threadBlock, count - first)));
    for (Slot& slot : m_slots) {
        slot.transfer = std::make_unique<BlockTransfer>(m_file, m_cfg, m_stoped);
        slot.transfer->entProcess.connect([this](std::uint64_t total, std::uint64_t chunk, std::uint64_t payload) {
            m_writer.entProcess(total, chunk, payload);
        });
    }
    while (!stopped() && (m_failure ? anyBusy() : m_confirmed < m_count)) {
        fill(mf);
        startDueRetries();
        for (const MultiTransfer::Ended& ended : m_multi.run(waitTime())) settle(slotOf(ended.client), ended.done);
    }
    m_multi.abortAll();
    if (m_failure && !stopped()) m_writer.fail(*m_failure);
    return !m_failure && m_confirmed == m_count && !stopped();
}

// The first block of the file goes alone, and the last one once all before it are confirmed;
// no block leaves more than a window ahead of the first unconfirmed one.
bool BlockFlight::nextMayLeave() const
{
    if (m_failure || m_next >= m_count) return false;
    if (m_next > 0 && m_confirmed == 0) return false;
    if (m_next >= m_confirmed + kWindowPerSlot * static_cast<int>(m_slots.size())) return false;
    return m_next < m_count - 1 || m_confirmed == m_next;
}

void BlockFlight::fill(Vantor::IO::OffsetBlockReader& mf)
{
    for (Slot& slot : m_slots) {
        if (slot.busy) continue;
        if (!nextMayLeave()) return;
        if (!slot.transfer->load(mf, m_count, m_next)) {
            BlockTransfer::Answer unread;
            unread.code = errReadFileLoc;
            failAt(m_next, std::move(unread));
            return;
        }
        ++m_next;
        slot.busy = true;
        slot.retries = 0;
        start(slot);
    }
}

void BlockFlight::startDueRetries()
{
    const Clock::time_point now = Clock::now();
    for (Slot& slot : m_slots) {
        if (!slot.retryAt || *slot.retryAt > now) continue;
        slot.retryAt.reset();
        start(slot);
    }
}

void BlockFlight::start(Slot& slot)
{
    const std::string url = slot.transfer->prepare();
    if (!m_multi.add(slot.transfer->client(), url)) settle(slot, false);
}

void BlockFlight::settle(Slot& slot, bool done)
{
    const BlockTransfer::Answer answer = slot.transfer->judge(done);
    if (answer.accepted) {
        accept(slot);
        return;
    }
    const RetryPolicy& retry = m_writer.retryPolicy();
    if (answer.transient && slot.retries < retry.retries() && !stopped()) {
        ++slot.retries;
        const RetryPolicy::Wait wait = retry.waitBefore(slot.retries);
        m_writer.noteRetry(slot.transfer->block(), answer, slot.retries, wait);
        slot.retryAt = Clock::now() + wait;
        return;
    }
    slot.busy = false;
    if (!stopped()) failAt(slot.transfer->block().index, answer);
}

void BlockFlight::failAt(int index, BlockTransfer::Answer answer)
{
    if (m_failure && m_failedIndex < index) return;
    const bool refused = answer.refused;
    m_failure = std::move(answer);
    m_failedIndex = index;
    for (Slot& slot : m_slots)
        if (slot.busy && (refused || slot.transfer->block().index > index)) drop(slot);
}

void BlockFlight::drop(Slot& slot)
{
    m_multi.abort(slot.transfer->client());
    slot.transfer->judge(false);
    slot.busy = false;
    slot.retryAt.reset();
}

bool BlockFlight::anyBusy() const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return slot.busy; });
}

// The block waits among those ahead until every block before it is confirmed.
void BlockFlight::accept(Slot& slot)
{
    slot.busy = false;
    BlockTransfer::Block block = slot.transfer->block();
    block.cipher.reset();
    m_ahead.emplace(block.index, std::move(block));
    for (auto next = m_ahead.find(m_confirmed); next != m_ahead.end(); next = m_ahead.find(m_confirmed)) {
        m_writer.confirm(next->second);
        m_ahead.erase(next);
        ++m_confirmed;
    }
}

BlockFlight::Slot& BlockFlight::slotOf(const WebClient* client)
{
    return *std::find_if(m_slots.begin(), m_slots.end(),
                         [client](const Slot& slot) { return &slot.transfer->client() == client; });
}

// Until the next retry is due, at most kLongestWait.
std::chrono::milliseconds BlockFlight::waitTime() const
{
    std::chrono::milliseconds wait = kLongestWait;
    const Clock::time_point now = Clock::now();
    for (const Slot& slot : m_slots)
        if (slot.retryAt)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(Clock::duration::zero(), *slot.retryAt - now)));
    return wait;
}

}  // namespace quorel
