#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FilePart;

// Reads a file through read-only mapped windows; any number of windows may be open at once.
class MapFileReader {
public:
    MapFileReader() = default;
    ~MapFileReader();
    MapFileReader(const MapFileReader&) = delete;
    MapFileReader& operator=(const MapFileReader&) = delete;

    // False when the file cannot be opened (the descriptor stays -1); records its size.
    bool open(const std::string& path);
    // A read-only window of checkSize(pos, len) bytes at `pos`; an empty pointer when `pos` lies
    // outside [0, m_length) or the window would be empty. A failed mapping (e.g. `pos` not a
    // multiple of the page size) throws std::logic_error.
    std::shared_ptr<FilePart> getPart(std::int64_t pos, std::int64_t len);
    // Closes the descriptor; safe to call more than once (the destructor calls it too).
    void close();

    // `len`, or what is left from `pos` to the file's end when fewer.
    std::int64_t checkSize(std::int64_t pos, std::int64_t len) const;
    std::int64_t getLength() const { return m_length; }

private:
    int m_fd = -1;
    std::int64_t m_length = 0;
};
