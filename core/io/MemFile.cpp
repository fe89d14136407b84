/*
 * Keeps a byte buffer with a length (m_Size), a position and a capacity (m_Edge). Write grows the
 * capacity through reserve and Alloc before copying, and extends the length when it passes the
 * end. Read, GetC and GetS copy out up to the length. Ownership decides how growing works: an
 * owned buffer is reallocated, and any other buffer is copied into a new owned one.
 */
#include "core/io/MemFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Capacities grow in steps of 64 KiB, always strictly above the length asked for.
constexpr std::uint64_t kGrowStep = 65536;

}  // namespace

MemFile::MemFile(std::uint8_t* pBuffer, std::uint32_t size)
    : m_pBuffer(pBuffer), m_Size(pBuffer ? size : 0), m_Edge(pBuffer ? size : 0)
{
}

MemFile::~MemFile()
{
    MemFile::Close();
}

bool MemFile::Close()
{
    if (m_bFreeOnClose) std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_bFreeOnClose = false;
    m_Size = 0;
    m_Position = 0;
    m_Edge = 0;
    return true;
}

std::size_t MemFile::Read(void* buffer, std::size_t size, std::size_t count)
{
    if (m_pBuffer == nullptr || size == 0 || Eof()) return 0;
    const std::uint64_t position = static_cast<std::uint64_t>(m_Position);
    std::uint64_t bytes = static_cast<std::uint64_t>(size) * count;
    // For example, with length 10 and position 4, size 4 and count 3 ask for 12 bytes; 6 are
    // copied and 1 is returned, because only whole items are counted.
    if (bytes > m_Size - position) bytes = m_Size - position;
    std::memcpy(buffer, m_pBuffer + position, bytes);
    m_Position += static_cast<std::int64_t>(bytes);
    return static_cast<std::size_t>(bytes / size);
}

std::size_t MemFile::Write(const void* buffer, std::size_t size, std::size_t count)
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) * count;
    if (m_pBuffer == nullptr || bytes == 0) return 0;
    const std::uint64_t end = static_cast<std::uint64_t>(m_Position) + bytes;
    // Fails when the end would pass the 32-bit capacity limit or allocation fails, and nothing is
    // written then.
    if (!reserve(end)) return 0;
    std::memcpy(m_pBuffer + m_Position, buffer, bytes);
    m_Position = static_cast<std::int64_t>(end);
    if (end > m_Size) m_Size = end;
    return count;
}

bool MemFile::Seek(long offset, int origin)
{
    if (m_pBuffer == nullptr) return false;
    std::int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_Position; break;
    case 2: base = static_cast<std::int64_t>(m_Size); break;
    default: return false;
    }
    const std::int64_t target = base + offset;
    // For example, offset -20 from position 5 clamps to 0, while targets past the end are kept and
    // Eof then holds.
    m_Position = target < 0 ? 0 : target;
    return true;
}

long MemFile::Tell()
{
    return m_pBuffer ? static_cast<long>(m_Position) : -1;
}

long MemFile::Size()
{
    return m_pBuffer ? static_cast<long>(m_Size) : -1;
}

bool MemFile::Flush()
{
    return m_pBuffer != nullptr;
}

bool MemFile::Eof()
{
    return m_pBuffer == nullptr || static_cast<std::uint64_t>(m_Position) >= m_Size;
}

long MemFile::Error()
{
    if (m_pBuffer == nullptr) return -1;
    // Returns 1 only when the position lies past the length, as after seeking beyond the end.
    return static_cast<std::uint64_t>(m_Position) > m_Size ? 1 : 0;
}

bool MemFile::PutC(unsigned char c)
{
    return Write(&c, 1, 1) == 1;
}

long MemFile::GetC()
{
    if (Eof()) return -1;
    return m_pBuffer[m_Position++];
}

char* MemFile::GetS(char* string, int n)
{
    if (n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        const long c = GetC();
        // Bytes already copied stay in string, but it is not terminated.
        if (c == -1) return nullptr;
        string[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    string[i] = '\0';
    return string;
}

long MemFile::Scanf(const char*, void*)
{
    return 0;
}

bool MemFile::Open()
{
    if (m_pBuffer != nullptr) return false;
    // The one-byte buffer gives a non-null pointer while m_Edge stays 0, so the first write
    // reallocates it.
    m_pBuffer = static_cast<std::uint8_t*>(std::malloc(1));
    if (m_pBuffer == nullptr) return false;
    m_bFreeOnClose = true;
    m_Size = 0;
    m_Position = 0;
    m_Edge = 0;
    return true;
}

std::uint8_t* MemFile::GetBuffer(bool bDetachBuffer)
{
    if (bDetachBuffer) m_bFreeOnClose = false;
    return m_pBuffer;
}

bool MemFile::Alloc(std::uint32_t dwNewLen)
{
    if (dwNewLen <= m_Edge) return true;
    // For example, 100000 gives 1*65536+65536 = 131072, and 65536 also gives 131072.
    const std::uint64_t capacity = dwNewLen / kGrowStep * kGrowStep + kGrowStep;
    // A buffer that is not ours (the caller's, or detached) is copied, never reallocated.
    void* grown = m_bFreeOnClose ? std::realloc(m_pBuffer, capacity) : std::malloc(capacity);
    if (grown == nullptr) return false;
    // Only the m_Size bytes in use are copied from a buffer that is not ours.
    if (!m_bFreeOnClose && m_pBuffer != nullptr) std::memcpy(grown, m_pBuffer, m_Size);
    m_pBuffer = static_cast<std::uint8_t*>(grown);
    m_bFreeOnClose = true;
    m_Edge = static_cast<std::int64_t>(capacity);
    return true;
}

void MemFile::Free()
{
    Close();
}

// Grows the capacity to hold `end` bytes; capacities are 32-bit.
bool MemFile::reserve(std::uint64_t end)
{
    if (end <= static_cast<std::uint64_t>(m_Edge)) return true;
    return end <= std::numeric_limits<std::uint32_t>::max() && Alloc(static_cast<std::uint32_t>(end));
}
