#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/ChosenFolder.h"

class FilePart;
class MapFileReader;
class MapFileWriter;

namespace brannix {

// How a decryption ended; the worker maps it to its final event.
enum class DecryptResult {
    ok,          // the plain file is written and flushed under pathTemp(), waiting for commit()
    badLayout,   // the block size or the lengths cannot describe a block-encrypted file
    readFailed,  // the downloaded file or the temporary file could not be opened, mapped or written
    diskFull,    // the temporary plain file could not be reserved: the disk is full
};

// Turns a downloaded block-encrypted file (AES-128-CBC per block, key and IV = the connection's
// key text, zero fill) into its plain file. dec() writes the plain bytes to a temporary file in
// the same folder (made below the download folder like the file itself) and flushes it; commit() then renames it over the downloaded file, so that the
// owner can settle its own state (delete the block database) in between. A temporary file that
// was not committed is removed when the decrypter goes; on failure none is left.
class FileDecrypt {
public:
    // Windows start at multiples of kWindowAlign and span kWindowSize bytes (or a whole block
    // when one is larger), cut at the end of the file.
    static constexpr std::int64_t kWindowAlign = 65536;
    static constexpr std::int64_t kWindowSize = 104857600;

    // `folder`: the download folder below which the downloaded file lies.
    FileDecrypt(const std::string& key, Vantor::IO::ChosenFolder folder, std::int64_t windowSize = kWindowSize);
    ~FileDecrypt();
    FileDecrypt(const FileDecrypt&) = delete;
    FileDecrypt& operator=(const FileDecrypt&) = delete;

    // True when `blockSize` is a positive multiple of 16 and the encrypted length is not below
    // the plain length: the check to make before any byte is fetched.
    static bool validLayout(std::int64_t lenSvr, std::int64_t lenSvrSec, int blockSize);
    // Start of the window that holds `pos`.
    static std::int64_t windowStart(std::int64_t pos);
    // Bytes to map for `len` bytes at `local` bytes into a window: `windowSize`, or more when the
    // range would not fit.
    static std::int64_t windowLength(std::int64_t windowSize, std::int64_t local, std::int64_t len);

    // True when `window` is mapped and holds the `len` bytes at file offset `pos`.
    static bool windowHolds(const std::shared_ptr<FilePart>& window, std::int64_t pos, std::int64_t len);

    // Decrypts the `lenSvrSec` bytes at `pathLoc`, cut into encrypted blocks of `blockSize` bytes,
    // into a flushed temporary plain file of `lenSvr` bytes. Never throws; `pathLoc` is untouched.
    DecryptResult dec(const std::string& pathLoc, std::int64_t lenSvr, std::int64_t lenSvrSec, int blockSize);
    // The temporary plain file of the last successful dec(), empty when there is none.
    const std::string& pathTemp() const { return m_pathTemp; }
    // Renames the temporary plain file over the downloaded file and syncs their folder; false
    // when there is none, the rename fails (the temporary file is then removed) or the folder
    // cannot be synced.
    bool commit();

private:
    static std::string tempPathBeside(const std::string& pathLoc);
    DecryptResult decryptInto(const std::string& pathLoc, std::int64_t lenSvr, std::int64_t lenSvrSec,
                              int blockSize);
    bool decryptBlocks(MapFileReader& source, MapFileWriter& target, std::int64_t lenSvrSec, int blockSize);
    void discard();

    std::string m_key;
    Vantor::IO::ChosenFolder m_folder;
    std::int64_t m_windowSize;
    std::string m_pathLoc;
    std::string m_pathTemp;
};

}  // namespace brannix
