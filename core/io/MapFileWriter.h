#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FilePart;

namespace Vantor {
namespace IO {
class ChosenFolder;
}  // namespace IO
}  // namespace Vantor

// Writes a file of m_length bytes through windows: mapped ones (getPart) or ones that write with
// pwrite (getWriteWindow). open() reserves the full length at once, so any number of threads may
// write their own windows in any order. The windows' getters only read the descriptor and
// m_length and may be called from several threads at once.
class MapFileWriter {
public:
    MapFileWriter() = default;
    ~MapFileWriter();
    MapFileWriter(const MapFileWriter&) = delete;
    MapFileWriter& operator=(const MapFileWriter&) = delete;

    // A writable window of checkSize(pos, len) bytes at `pos`, or an empty pointer when `pos`
    // lies outside [0, m_length), the window would be empty, or the mapping fails (e.g. `pos`
    // is not a multiple of the page size).
    std::shared_ptr<FilePart> getPart(std::int64_t pos, std::int64_t len);
    // A window of checkSize(pos, len) bytes at `pos` that writes with pwrite instead of through
    // a mapping (FdFilePart), or an empty pointer when the file is not open or `pos` lies outside
    // [0, m_length). For data that arrives in chunks and is written once: the page cache takes
    // whole pages as they come, where a mapping would first zero-fill each page it faults in.
    // Valid while the file stays open.
    std::shared_ptr<FilePart> getWriteWindow(std::int64_t pos, std::int64_t len);
    // Starts writing the `len` bytes at `pos` to disk without waiting for them, so that a later
    // flush() finds less to write. Durability still comes from flush() alone.
    void startWriteback(std::int64_t pos, std::int64_t len) const;
    // Cuts the open file to m_length bytes (a longer file found at the path keeps no stale bytes
    // past it); through the descriptor, so it is the file that was opened. False, with errno set,
    // when that fails or no file is open.
    bool cutToLength() const;
    // Closes the descriptor; safe to call more than once (the destructor calls it too).
    void close();
    // Makes every byte written so far through the windows (unmapped ones included) and the
    // file's length durable on disk: fdatasync of the file, which writes only its dirty pages.
    // May run on another thread while windows are written, not during open() or close(). False,
    // with errno set, when the file is not open or the system could not write it.
    bool flush() const;
    // Opens or creates the file at `path` below `folder` (ChosenFolder::openFile: its missing
    // folders made, no link below the chosen folder followed, mode 0666 before the umask or 0600
    // in a folder that others may write) and reserves m_length bytes; a longer file keeps its
    // length. False on any failure, with the failing step's errno in lastError().
    bool open(const Vantor::IO::ChosenFolder& folder, const std::string& path);

    // The length open() reserves and the windows are cut at.
    void setLength(std::int64_t len) { m_length = len; }
    std::int64_t getLength() const { return m_length; }
    // `len`, or what is left from `pos` to m_length when fewer.
    std::int64_t checkSize(std::int64_t pos, std::int64_t len) const;
    int lastError() const { return m_lastError; }
    // The last open failed because the file system is full.
    bool noSpace() const;

private:
    // Windows are mapped within spans of this alignment (a multiple of every page size).
    static constexpr std::int64_t kMappingSpan = 2 * 1024 * 1024;

    bool reserveLength();
    bool fail(int error);

    int m_hf = -1;
    std::int64_t m_length = 0;
    int m_lastError = 0;
};
