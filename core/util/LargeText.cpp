#include "core/util/LargeText.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The first storage: the description of about 170,000 files.
constexpr std::size_t kFirstCapacity = std::size_t(64) << 20;

}  // namespace

void LargeText::reserveRoom(std::string& text, std::size_t room)
{
    if (text.capacity() - text.size() >= room) return;
    std::string larger;
    larger.reserve(std::max({2 * text.capacity(), text.size() + room, kFirstCapacity}));
    adviseHugePages(larger.data(), larger.capacity());
    larger.assign(text);  // fits: no other storage
    text.swap(larger);
}

void LargeText::adviseHugePages(char* data, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    // Only a hint: without huge pages (or with the advice refused) the pages are plain ones.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
