#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cryptopp/secblock.h>

#include "downloader/jobs/decrypt/FileDecrypt.h"
#include "engine/command/CryptTool.h"

class FilePart;
class MapFileReader;

namespace brannix {

// Reads a block-encrypted file one encrypted block at a time through read-only mapped windows
// and decrypts each block into a buffer of its own.
class SecDataReader {
public:
    explicit SecDataReader(const std::string& key, std::int64_t windowSize = FileDecrypt::kWindowSize);
    SecDataReader(const SecDataReader&) = delete;
    SecDataReader& operator=(const SecDataReader&) = delete;

    // The open reader to read from; it must outlive this object's reads.
    void init(MapFileReader& reader);
    // The decrypted bytes of encrypted block `index` of `size` bytes (the last block may be
    // shorter); an empty pointer when the block lies outside the file or cannot be mapped or read.
    std::shared_ptr<CryptoPP::SecByteBlock> read(std::int64_t index, int size);
    // Releases the current window.
    void free();

private:
    bool mapWindow(std::int64_t pos, std::int64_t len);

    MapFileReader* m_mfr = nullptr;
    CryptTool m_ct;
    std::int64_t m_windowSize;
    std::shared_ptr<FilePart> m_part;
    // The encrypted block copied out of the mapping, so that a file shrinking underneath fails
    // the read instead of raising SIGBUS inside the cipher.
    std::vector<unsigned char> m_cipher;
};

}  // namespace brannix
