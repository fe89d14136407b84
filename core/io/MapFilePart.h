#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/io/FilePart.h"

// A writable or read-only window of a file mapping. It owns the mapping: free() unmaps it, and
// a window nobody freed is unmapped when it goes.
class MapFilePart : public FilePart {
public:
    // A window on the `length` bytes at file offset `pos`, which lie `offset` bytes into a mapping
    // of `mappingLength` bytes; the whole mapping is the window's.
    MapFilePart(std::int64_t pos, void* mapping, std::size_t mappingLength, std::size_t offset, std::size_t length);
    // Maps `length` bytes of `fd` at `pos` shared with protection `prot`; empty when that fails.
    static std::shared_ptr<MapFilePart> map(int fd, std::int64_t pos, std::size_t length, int prot);
    // Maps `mappingLength` bytes of `fd` at `mappingPos` (a multiple of the page size) and shows
    // the `length` bytes at `pos` inside them; empty when that fails.
    static std::shared_ptr<MapFilePart> mapWithin(int fd, std::int64_t mappingPos, std::size_t mappingLength,
                                                  std::int64_t pos, std::size_t length, int prot);
    ~MapFilePart() override;

    bool seek(std::int64_t off, int origin) override;
    // Copies what fits between the cursor and the window's end and advances the cursor; true
    // when all `len` bytes fitted and were copied.
    bool write(const void* src, std::size_t len) override;
    void free() override;

    // Synchronous write-back of the whole window.
    bool flush();

private:
    void* m_mapping = nullptr;
    std::size_t m_mappingLength = 0;
};
