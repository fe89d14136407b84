#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/shared_array.hpp>
#include <boost/signals2/signal.hpp>
#include <cryptopp/secblock.h>

#include "core/http/RetryPolicy.h"
#include "core/http/WebClient.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/records/FileData.h"

class HttpHeader;
class WebForm;

namespace Vantor {
namespace IO {
class OffsetBlockReader;
}
}  // namespace Vantor

namespace quorel {

// Uploads one block of a file as a multipart POST whose headers describe the block, checks the
// server's JSON answer and, when the server took the block, advances the record's byte count.
// Each block is read once into one reused buffer, and goes to libcurl from there (the form
// borrows it), so a digest covers exactly the bytes sent. All blocks of one writer go through one
// libcurl handle (with "KeepAlive", over one connection). With "BlockRetry", a block whose
// transfer failed or got a 5xx answer is sent again after a growing wait; only its last try
// reports.
class BlockWriter {
public:
    // `file` is the record being uploaded (its block size is used), `cfg` the configuration the
    // upload started with, `stoped` the worker's stop flag.
    BlockWriter(std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                std::shared_ptr<std::atomic_bool> stoped);

    // (code, message) of a failed block; a transport failure fires first with errPost and "".
    boost::signals2::signal<void(unsigned short, const std::string&)> entError;
    // (body bytes so far, bytes in this chunk, payload bytes in this chunk); a block sent again
    // counts only the payload beyond what its earlier tries counted.
    boost::signals2::signal<void(std::uint64_t, std::uint64_t, std::uint64_t)> entProcess;
    // The bytes sent for an accepted block.
    boost::signals2::signal<void(std::uint64_t)> entComplete;

    // Sends block `blockIndex` (from 0) of `blockCount`; true when the server accepted it.
    bool post(Vantor::IO::OffsetBlockReader& mf, int blockCount, int blockIndex);
    // Sends the file's blocks in order from the one that holds the server's byte count (a count
    // inside a block resends that block from its start) and records their number on the file; an
    // empty file is one empty block. True when every block was accepted; false at the first block
    // that fails, once stopped, or when the server's count lies beyond the file's last block.
    bool postBlocks(Vantor::IO::OffsetBlockReader& mf);

private:
    // One block as read and as it goes on the wire.
    struct Block {
        int index = 0;
        int count = 0;
        std::int64_t offset = 0;
        std::size_t len = 0;      // plain bytes read
        std::size_t sentLen = 0;  // bytes in the file part
        std::shared_ptr<CryptoPP::SecByteBlock> cipher;
        std::string md5;          // block digest when digests are on
    };
    // What the server answered, and the error code if it did not accept the block.
    struct Answer {
        bool accepted = false;
        // A new try may pass: the transfer failed, or the server answered 5xx.
        bool transient = false;
        // The server heard the block and refused it (4xx).
        bool refused = false;
        unsigned short code = 0;
        std::string msg;
    };

    bool readBlock(Vantor::IO::OffsetBlockReader& mf, Block& block);
    void encrypt(Block& block) const;
    void buildForm(WebForm& form, const Block& block) const;
    void buildHeaders(HttpHeader& head, const Block& block) const;
    std::string blockMd5(const Block& block) const;
    int perSvr(const Block& block) const;
    // Sends the block, again while its failures may pass and retries are left.
    Answer sendWithRetries(const Block& block);
    Answer send(const Block& block);
    // The payload bytes that the body's first `sent` bytes reach beyond what was already counted
    // for the block (by an earlier try, or before libcurl rewound the body to send it again).
    std::uint64_t freshPayload(std::uint64_t sent);
    Answer readAnswer(const std::string& body, const Block& block) const;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<std::atomic_bool> m_stoped;
    // One block's plain bytes, reused for every block of the upload.
    boost::shared_array<char> m_buf;
    WebClient m_client;
    RetryPolicy m_retry;
    // libcurl's code of the last failed transfer.
    std::optional<unsigned short> m_curlCode;
    // The body bytes before the payload, and the payload bytes of the current block counted so far.
    std::uint64_t m_bodyOverhead = 0;
    std::uint64_t m_blockPayload = 0;
};

}  // namespace quorel
