#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <curl/curl.h>

#include "downloader/records/FileBlockData.h"

class FilePart;
class HttpHeader;

namespace brannix {

class AppConfig;
class FileData;

// Fetches the missing part of one block with an HTTP Range request and writes each chunk as it
// arrives straight into the block's window of the file. An answer whose head does not
// carry exactly the range asked for (of the item's length) writes nothing and fails with 17.
// Every request is of the file's version (its validator, sent as If-Range): an answer of another
// version writes nothing and raises entChanged instead of failing the block.
// A block fails as a whole but keeps the bytes it wrote, so the next run asks only for the rest.
// A disk that refuses bytes ends the request and fails the block with 15 (full) or 2; the stop
// flag is left to the block's file.
// With "BlockRetry", a block whose request failed in a way a new try may cure (a connection
// failure, a 5xx answer, a wrong or short length) asks again for its rest after a growing wait.
class BlockDown {
public:
    // `window` is the writable window on the block's bytes (empty when none could be had); `stoped`
    // is the file's stop flag, shared with every block of the file.
    BlockDown(std::shared_ptr<FileData> file, std::shared_ptr<FileBlockData> block, std::shared_ptr<FilePart> window,
              std::shared_ptr<std::atomic_bool> stoped);
    virtual ~BlockDown() = default;
    BlockDown(const BlockDown&) = delete;
    BlockDown& operator=(const BlockDown&) = delete;

    // `n` more bytes of the block were written.
    boost::signals2::signal<void(unsigned long)> entProcess;
    boost::signals2::signal<void()> entComplete;
    // The block failed with a download error code.
    boost::signals2::signal<void(unsigned short)> entError;
    // The server answered with another version of the file than the one its bytes so far are of.
    boost::signals2::signal<void()> entChanged;

    // Runs the request on the calling thread over `session`, the libcurl handle of the block
    // thread that fetches this block: a connection its last block left open is used again.
    void down_thread(CURL* session);

    const std::shared_ptr<FileBlockData>& block() const { return m_block; }

private:
    // The outcome of one request.
    struct Result {
        bool transferred = true;
        unsigned short curlCode = 0;
        unsigned long status = 0;
        // The answer's length or range was not the one asked for.
        bool lengthMismatch = false;
        // The answer was of another version of the file.
        bool versionChanged = false;
    };

    // One try; failures, exceptions included, end up in the result.
    Result attempt(CURL* session);
    Result request(CURL* session);
    bool complete(const Result& result) const;
    bool curable(const Result& result) const;
    void fillHeader(HttpHeader& head) const;
    // Takes what is still missing of the block from `data`, written once enough has gathered;
    // false, with the refusal's errno in m_writeError, when the window refused it.
    bool writeChunk(const char* data, unsigned long n);
    // Writes the gathered bytes and counts them received; false as writeChunk.
    bool writeGathered();
    unsigned short failureCode(const Result& result) const;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<FileBlockData> m_block;
    std::shared_ptr<FilePart> m_blockView;
    std::shared_ptr<std::atomic_bool> m_stoped;
    // The errno of the write that the disk refused; 0 while none was.
    std::atomic<int> m_writeError{0};
    // Received bytes not written yet: libcurl hands a body on in pieces of at most 16 KiB, and
    // one write per piece cost more than copying the pieces of a receive together first.
    std::vector<char> m_gathered;
};

}  // namespace brannix
