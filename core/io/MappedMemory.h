#pragma once

#include <cstddef>

namespace Vantor {
namespace IO {

// Access to file mappings that survives the file shrinking underneath: touching a mapped page
// past the file's end raises SIGBUS, which would kill every transfer of the process. A copy
// made through this class turns that fault into a failed copy on the faulting thread only.
class MappedMemory {
public:
    // Copies `n` bytes; false when a page of `src` or `dst` was no longer backed by its file.
    static bool copy(void* dst, const void* src, std::size_t n);
};

}  // namespace IO
}  // namespace Vantor
