/*
 * A reader thread fills a ring of buffers with consecutive pieces of the file while next() hands
 * them to the caller in order. Both sides share the count of pieces read, the count given back and
 * an end flag under one mutex, and each wakes the other through the condition variable. Files of
 * at most one piece use no thread.
 */
#include "core/hash/FileReadAhead.h"

#include <algorithm>

#include "core/threading/ThreadBody.h"

FileReadAhead::FileReadAhead(const std::string& path, std::int64_t length, std::size_t pieceSize, std::size_t pieces)
    : m_file(path),
      m_length(std::max<std::int64_t>(length, 0)),
      m_pieceSize(std::max<std::size_t>(pieceSize, 1)),
      m_pieceCount((m_length + static_cast<std::int64_t>(m_pieceSize) - 1) / static_cast<std::int64_t>(m_pieceSize))
{
    // At least two buffers let the reader fill one while the caller holds another.
    const bool threaded = m_pieceCount > 1;
    // Buffers of a short file are no longer than the file.
    const std::size_t bufferCount = threaded ? std::max<std::size_t>(std::min<std::int64_t>(pieces, m_pieceCount), 2) : 1;
    // Example: a 300-byte file with 1 MiB pieces gets one 300-byte buffer; a file of length 0
    // still gets one buffer of 1 byte.
    const std::size_t bufferSize = std::min<std::int64_t>(static_cast<std::int64_t>(m_pieceSize), std::max<std::int64_t>(m_length, 1));
    // Every byte of a buffer is written by a read before it is handed out: no zero fill.
    for (std::size_t i = 0; i < bufferCount; ++i) m_buffers.emplace_back(new char[bufferSize]);
    m_sizes.resize(bufferCount, 0);
    if (threaded)
        m_thread = std::thread([this] {
            auto body = [this] { readLoop(); };
            ThreadBody::run("a read-ahead thread", body);
            // However the reading ended, the caller waits for no further piece.
            {
                std::lock_guard<std::mutex> lock(m_mt);
                m_ended = true;
            }
            m_cv.notify_all();
        });
}

FileReadAhead::~FileReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::size_t FileReadAhead::pieceBytes(std::int64_t index) const
{
    // Example: 2.5 MiB in 1 MiB pieces makes three pieces, and pieceBytes(2) is 0.5 MiB.
    return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(m_pieceSize),
                                                           m_length - index * static_cast<std::int64_t>(m_pieceSize)));
}

FileReadAhead::Piece FileReadAhead::next()
{
    const std::int64_t index = m_taken + 1;
    if (index >= m_pieceCount) return Piece{};
    const std::size_t slot = static_cast<std::size_t>(index % static_cast<std::int64_t>(m_buffers.size()));
    if (!m_thread.joinable()) {
        m_taken = index;
        if (m_ended) return Piece{};
        const std::size_t size = m_file.read(m_buffers[slot].get(), pieceBytes(index));
        m_ended = size < pieceBytes(index);
        return Piece{m_buffers[slot].get(), size};
    }
    std::unique_lock<std::mutex> lock(m_mt);
    // The piece held until now goes back to the reader.
    m_released = index;
    m_cv.notify_all();
    // Waits until the reader has finished this piece or reading has ended; a piece read before the
    // end is still handed out.
    m_cv.wait(lock, [&] { return m_read > index || m_ended; });
    m_taken = index;
    if (m_read <= index) return Piece{};
    return Piece{m_buffers[slot].get(), m_sizes[slot]};
}

void FileReadAhead::readLoop()
{
    const auto ring = static_cast<std::int64_t>(m_buffers.size());
    for (std::int64_t index = 0; index < m_pieceCount; ++index) {
        {
            std::unique_lock<std::mutex> lock(m_mt);
            // With the held piece at m_released, the reader runs at most ring - 1 pieces ahead of
            // it, so it never writes the slot the caller is reading.
            m_cv.wait(lock, [&] { return m_stopping || index - m_released < ring; });
            if (m_stopping) return;
        }
        const std::size_t slot = static_cast<std::size_t>(index % ring);
        const std::size_t want = pieceBytes(index);
        const std::size_t size = m_file.read(m_buffers[slot].get(), want);
        {
            std::lock_guard<std::mutex> lock(m_mt);
            m_sizes[slot] = size;
            // A read of 0 bytes leaves m_read unchanged, so next() answers that index with an
            // empty piece.
            if (size > 0) m_read = index + 1;
            m_ended = size < want;
        }
        m_cv.notify_all();
        if (size < want) return;
    }
}
