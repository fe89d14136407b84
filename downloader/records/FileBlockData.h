#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

namespace brannix {

// One block of a downloaded file as its row in the "blocks" table describes it.
struct FileBlockData {
    int m_id = 0;              // row id in the "blocks" table
    int m_index = 0;           // block number, from 0
    int m_length = 0;          // block length in bytes
    std::int64_t m_offset = 0; // offset of the block in the file
    // Bytes of this block already in the file; written by the block's request thread while the
    // progress saver reads it.
    std::atomic<int> m_lenRecv{0};
};

using FileBlockList = std::list<std::shared_ptr<FileBlockData>>;

}  // namespace brannix
