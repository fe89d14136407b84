/*
 * Puts a file's blocks on the wire and keeps the record's confirmed byte count. postBlocks works
 * out the block count and the first block to send, then hands the rest either to a BlockFlight or
 * to postInOrder. postInOrder calls post for each block on the one BlockTransfer. post loads the
 * block, sends it through the retry policy, and then either confirms it or reports it with fail.
 * Transfer progress is passed on as entProcess.
 */
#include "uploader/jobs/BlockWriter.h"

#include <iostream>

#include "core/util/LogText.h"
#include "uploader/BizErrorCode.h"
#include "uploader/jobs/BlockFlight.h"

namespace quorel {

// Members are initialized in declaration order, with m_transfer last. So the parameters are first
// copied into m_file, m_cfg and m_stoped, and only then moved into the transfer. m_retry reads
// m_cfg, which is already set by then.
BlockWriter::BlockWriter(std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                         std::shared_ptr<std::atomic_bool> stoped)
    : m_file(file), m_cfg(cfg), m_stoped(stoped), m_retry(m_cfg->m_blockRetry),
      m_transfer(std::move(file), std::move(cfg), std::move(stoped))
{
    m_transfer.entProcess.connect([this](std::uint64_t total, std::uint64_t chunk, std::uint64_t payload) {
        entProcess(total, chunk, payload);
    });
}

bool BlockWriter::postBlocks(Vantor::IO::OffsetBlockReader& mf)
{
    const std::int64_t blockSize = m_file->m_blockSize;
    const std::int64_t lenLoc = m_file->m_lenLoc;
    const std::int64_t lenSvr = m_file->getLenSvr();
    // This rounds up. For example, 10 bytes in blocks of 4 gives 3 blocks, and an empty file
    // counts as 1 block.
    const int blockCount = lenLoc >= 1 ? static_cast<int>((lenLoc + blockSize - 1) / blockSize) : 1;
    m_file->m_blockCount = blockCount;
    // A count of exactly one block (lenSvr 4, blockSize 4) is not above the block size, so sending
    // starts again at block 0. A count of 10 starts at block 2, which resends the block the count
    // falls inside.
    const int first = blockSize < lenSvr ? static_cast<int>(lenSvr / blockSize) : 0;
    // A count at the end of the last block means nothing is left, so this returns true. A count
    // past it returns false.
    if (first >= blockCount) return first == blockCount;
    if (m_cfg->m_threadBlock > 1 && blockCount - first > 1)
        return BlockFlight(*this, m_file, m_cfg, m_stoped).run(mf, first, blockCount);
    return postInOrder(mf, first, blockCount);
}

bool BlockWriter::postInOrder(Vantor::IO::OffsetBlockReader& mf, int first, int count)
{
    // The stop flag is checked after each block, so a stop that comes after the last accepted
    // block still returns false.
    for (int index = first; index < count; ++index)
        if (!post(mf, count, index) || m_stoped->load()) return false;
    return true;
}

bool BlockWriter::post(Vantor::IO::OffsetBlockReader& mf, int blockCount, int blockIndex)
{
    if (!m_transfer.load(mf, blockCount, blockIndex)) {
        entError(errReadFileLoc, std::string());
        return false;
    }
    const BlockTransfer::Answer answer = sendWithRetries();
    if (!answer.accepted) {
        fail(answer);
        return false;
    }
    confirm(m_transfer.block());
    return true;
}

void BlockWriter::fail(const BlockTransfer::Answer& answer)
{
    if (answer.refused) m_file->setLenSvr(0);
    // A failed transfer reports first as such, then with its own code.
    if (answer.transportFailed) entError(errPost, std::string());
    entError(answer.code, answer.msg);
}

// The count covers the blocks confirmed from the start: a block sent again (a resume from a
// count of exactly one block starts at block 0) must not add to it, or the count would claim
// a block the server never got and the next resume would skip it.
void BlockWriter::confirm(const BlockTransfer::Block& block)
{
    // Re-sending block 0 after a count of 4 gives 0 + 4, which is not above 4, so the count is
    // kept. entComplete still fires.
    const std::int64_t confirmed = block.offset + static_cast<std::int64_t>(block.sentLen);
    if (confirmed > m_file->getLenSvr()) m_file->setLenSvr(confirmed);
    entComplete(block.sentLen);
}

BlockTransfer::Answer BlockWriter::sendWithRetries()
{
    BlockTransfer::Answer answer;
    // answer is captured by reference, so it holds the last try's answer when run returns.
    m_retry.run(
        [&] {
            answer = m_transfer.send();
            if (answer.accepted) return RetryPolicy::Try::Done;
            return answer.transient ? RetryPolicy::Try::Transient : RetryPolicy::Try::Final;
        },
        *m_stoped,
        [&](int retry, RetryPolicy::Wait wait) { noteRetry(m_transfer.block(), answer, retry, wait); });
    return answer;
}

void BlockWriter::noteRetry(const BlockTransfer::Block& block, const BlockTransfer::Answer& answer, int retry,
                            RetryPolicy::Wait wait) const
{
    std::cerr << "block " << block.index + 1 << " of " << LogText::clip(m_file->m_id) << " failed (code "
              << answer.code << "), sending it again in " << wait.count() << " ms, retry " << retry << " of "
              << m_retry.retries() << std::endl;
}

}  // namespace quorel
