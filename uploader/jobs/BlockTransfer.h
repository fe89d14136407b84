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

#include "core/http/HttpHeader.h"
#include "core/http/WebClient.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/records/FileData.h"

class WebForm;

namespace Vantor {
namespace IO {
class OffsetBlockReader;
}
}  // namespace Vantor

namespace quorel {

// One block of a file on its way to the server: read once into the transfer's own buffer
// (encrypted and digested as configured), posted as a multipart POST whose headers describe it,
// and judged by the server's JSON answer. The form borrows the buffer, so a digest covers
// exactly the bytes sent. The transfer's client is reused for the next block it carries (with
// "KeepAlive", over the same connection).
class BlockTransfer {
public:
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
        // The transfer itself failed (libcurl reported an error).
        bool transportFailed = false;
        unsigned short code = 0;
        std::string msg;
    };

    BlockTransfer(std::shared_ptr<FileData> file, std::shared_ptr<const AppConfig> cfg,
                  std::shared_ptr<std::atomic_bool> stoped);

    // (body bytes so far, bytes in this chunk, payload bytes in this chunk); a block sent again
    // counts only the payload beyond what its earlier tries counted.
    boost::signals2::signal<void(std::uint64_t, std::uint64_t, std::uint64_t)> entProcess;

    // Reads block `index` (from 0) of `count`; false when the read fell short (the file shrank
    // or cannot be read).
    bool load(Vantor::IO::OffsetBlockReader& mf, int count, int index);
    const Block& block() const { return m_block; }

    // Sends the loaded block once and waits for the answer.
    Answer send();
    // The two halves of send, for a caller that drives the client itself: prepare builds the
    // request and returns the URL to post to; judge takes what the client's request returned.
    std::string prepare();
    Answer judge(bool done);
    WebClient& client() { return m_client; }

private:
    void encrypt();
    void buildForm(WebForm& form) const;
    void buildHeaders(HttpHeader& head) const;
    std::string blockMd5() const;
    int perSvr() const;
    // The payload bytes that the body's first `sent` bytes reach beyond what was already counted
    // for the block (by an earlier try, or before libcurl rewound the body to send it again).
    std::uint64_t freshPayload(std::uint64_t sent);
    Answer readAnswer(const std::string& body) const;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<const AppConfig> m_cfg;
    Block m_block;
    // One block's plain bytes, reused for every block of this transfer.
    boost::shared_array<char> m_buf;
    HttpHeader m_head;
    WebClient m_client;
    // libcurl's code of the last failed transfer.
    std::optional<unsigned short> m_curlCode;
    // The body bytes before the payload, and the payload bytes of the current block counted so far.
    std::uint64_t m_bodyOverhead = 0;
    std::uint64_t m_blockPayload = 0;
};

}  // namespace quorel
