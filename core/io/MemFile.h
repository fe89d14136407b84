#pragma once

#include <cstddef>
#include <cstdint>

// A growable in-memory file with a stdio-like interface. A buffer passed to the constructor
// stays the caller's (never freed here; growing copies it into a buffer of the file's own).
// A buffer the file allocated is freed on close unless the caller detached it with
// GetBuffer(true); a detached buffer is released with std::free.
class MemFile {
public:
    explicit MemFile(std::uint8_t* pBuffer = nullptr, std::uint32_t size = 0);
    virtual ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    virtual bool Close();
    virtual std::size_t Read(void* buffer, std::size_t size, std::size_t count);
    virtual std::size_t Write(const void* buffer, std::size_t size, std::size_t count);
    // origin 0 from the start, 1 from the position, 2 from the end; a negative target becomes 0.
    virtual bool Seek(long offset, int origin);
    virtual long Tell();
    virtual long Size();
    virtual bool Flush();
    virtual bool Eof();
    virtual long Error();
    virtual bool PutC(unsigned char c);
    // The next byte as 0..255, or -1 at the end.
    virtual long GetC();
    // At most n-1 bytes up to and including a line feed; null when the end comes first.
    virtual char* GetS(char* string, int n);
    virtual long Scanf(const char* format, void* output);

    // Gives an unbuffered file a fresh, owned 1-byte buffer; false when one is attached.
    bool Open();
    std::uint8_t* GetBuffer(bool bDetachBuffer);
    // Ensures a capacity of at least dwNewLen bytes.
    bool Alloc(std::uint32_t dwNewLen);
    void Free();

    // The allocated capacity in bytes.
    std::int64_t Capacity() const { return m_Edge; }

private:
    bool reserve(std::uint64_t end);

    std::uint8_t* m_pBuffer = nullptr;
    std::uint64_t m_Size = 0;
    bool m_bFreeOnClose = false;
    std::int64_t m_Position = 0;
    std::int64_t m_Edge = 0;
};
