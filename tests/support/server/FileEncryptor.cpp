/*
 * Encrypts a file under the root into <name>.enc, block by block, for the encrypt request.
 * `encrypt` checks for a key, `jobOf` checks the body, and `encryptFile` streams the source
 * through the cipher in pieces of at most kPiece bytes. `chain` carries the CBC state from one
 * piece to the next within a block and starts empty at each block boundary, so each block has its
 * own chain. The reply reports the plain and encrypted lengths, with 400 for a bad request and 500
 * for an I/O or cipher error.
 */
#include "tests/support/server/FileEncryptor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "tests/support/server/UploadStore.h"

namespace testserver {

namespace {

// Plain bytes read and encrypted at a time; a multiple of the AES block, so a block longer than
// this continues its CBC chain across pieces.
constexpr std::size_t kPiece = 256 * 1024;
const std::string kSuffix = ".enc";

}  // namespace

FileEncryptor::FileEncryptor(std::string root, const KeyCipher& cipher) : m_root(std::move(root)), m_cipher(cipher) {}

Reply FileEncryptor::encrypt(const ReceivedRequest& request) const {
    if (!m_cipher.hasKey())
        return Reply::message(400, "no key");
    Job job;
    try {
        job = jobOf(request);
    } catch (const std::invalid_argument& error) {
        return Reply::message(400, error.what());
    }
    Json::Value answer;
    answer["name"] = job.name + kSuffix;
    try {
        answer["lenSvr"] = Json::UInt64(std::filesystem::file_size(pathOf(job.name)));
        answer["lenSvrSec"] = Json::UInt64(encryptFile(pathOf(job.name), pathOf(job.name + kSuffix), job.blockSize));
    } catch (const std::exception& error) {
        return Reply::message(500, error.what());
    }
    return Reply::json(200, answer);
}

FileEncryptor::Job FileEncryptor::jobOf(const ReceivedRequest& request) const {
    const auto body = request.jsonBody();
    if (!body || !body->isObject())
        throw std::invalid_argument("body is not a JSON object");
    const Json::Value& name = (*body)["name"];
    // The name must pass the store's id check, so it is one plain name under the root and not a
    // path.
    if (!name.isString() || !UploadStore::validId(name.asString()))
        throw std::invalid_argument("name is not a file name");
    std::error_code error;
    if (!std::filesystem::is_regular_file(pathOf(name.asString()), error))
        throw std::invalid_argument("no file " + name.asString());
    const Json::Value& blockSize = (*body)["blockSize"];
    if (!blockSize.isInt64() || blockSize.asInt64() <= 0 || blockSize.asInt64() % KeyCipher::kAesBlock != 0)
        throw std::invalid_argument("blockSize is not a positive multiple of 16");
    return {name.asString(), blockSize.asUInt64()};
}

std::uint64_t FileEncryptor::encryptFile(const std::string& source, const std::string& target,
                                         std::uint64_t blockSize) const {
    std::ifstream in(source, std::ios::binary);
    // trunc replaces any earlier .enc of the same name.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        throw std::runtime_error("cannot open " + source + " or " + target);
    std::vector<char> plain(kPiece);
    std::string chain;  // empty at the start of each block
    std::uint64_t doneInBlock = 0;
    std::uint64_t written = 0;
    for (;;) {
        // A read never crosses a block boundary. With blockSize 400000 and kPiece 262144, the
        // first read wants 262144 and the second wants 137856, which finishes the block. With
        // blockSize 4096, each read is one whole block.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, blockSize - doneInBlock));
        in.read(plain.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(in.gcount());
        // Nothing left to read: either the file is empty, which writes an empty .enc and returns
        // 0, or its length is an exact multiple of the last read size.
        if (got == 0)
            break;
        const std::string cipher = m_cipher.encrypt(std::string_view(plain.data(), got), chain);
        out.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
        written += cipher.size();
        doneInBlock += got;
        // When the block is complete, the chain is emptied so the next block starts fresh.
        // Otherwise the last AES block of this piece's ciphertext continues the chain into the
        // next piece.
        chain = doneInBlock == blockSize ? std::string() : cipher.substr(cipher.size() - KeyCipher::kAesBlock);
        // Brings doneInBlock back to 0 after a full block; e.g. 400000 % 400000 = 0.
        doneInBlock %= blockSize;
        // A short read means end of file, so this piece held the file's last bytes.
        if (got < wanted)
            break;
    }
    out.close();
    // eof and fail are expected after the last short read, so only bad() counts as a read error.
    // out is tested after close, so a failed final flush is reported too.
    if (in.bad() || !out)
        throw std::runtime_error("cannot encrypt " + source + " to " + target);
    return written;
}

std::string FileEncryptor::pathOf(const std::string& name) const {
    return (std::filesystem::path(m_root) / name).string();
}

}  // namespace testserver
