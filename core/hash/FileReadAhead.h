#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/io/FileBlockReader.h"

// Reads the first `length` bytes of a regular file front to back in pieces of `pieceSize` bytes
// into a ring of `pieces` buffers, on a thread of its own, while the caller takes the pieces in
// order: reading overlaps with whatever the caller does with them, and a piece is still in the
// processor's cache when it is taken (a digest fed from buffers of many megabytes ran 9% slower).
// A file of one piece is read on the caller's thread, without a thread or a second buffer.
// The thread stops, after at most the read under way, when the object goes.
class FileReadAhead {
public:
    struct Piece {
        const char* data = nullptr;
        std::size_t size = 0;
    };

    FileReadAhead(const std::string& path, std::int64_t length, std::size_t pieceSize, std::size_t pieces);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // The next piece; its bytes stay valid until the next call. A piece is shorter than
    // `pieceSize` only at the end of `length` or where the file ended early; after that, and
    // after a read error, every piece is empty.
    Piece next();

private:
    std::size_t pieceBytes(std::int64_t index) const;
    void readLoop();

    FileBlockReader m_file;
    const std::int64_t m_length;
    const std::size_t m_pieceSize;
    const std::int64_t m_pieceCount;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::vector<std::size_t> m_sizes;

    std::mutex m_mt;
    std::condition_variable m_cv;
    // Pieces read so far, and pieces the caller gave back (every one before the one it holds).
    std::int64_t m_read = 0;
    std::int64_t m_released = 0;
    // The file gave fewer bytes than asked: no piece follows the short one.
    bool m_ended = false;
    bool m_stopping = false;
    // The piece the caller holds, -1 before the first.
    std::int64_t m_taken = -1;
    // Declared last: started once every member above exists.
    std::thread m_thread;
};
