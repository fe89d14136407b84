/*
 * Answers an encrypt request by checking the body and handing the real work to the shared
 * FileEncryptor. A key must be loaded first. `jobOf` then turns the body into a Job: a plain file
 * name that names a regular file under the root, and a block size. Checking errors become 400 with
 * their reason, while file or encryption errors become 500. `m_cipher` is held by reference, so
 * the KeyCipher must outlive this object.
 */
#include "tests/support/server/EncryptRequest.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "server/contract/ServerPath.h"

namespace testserver {

using contract::KeyCipher;
using contract::Reply;

namespace {

const std::string kSuffix = ".enc";

}  // namespace

EncryptRequest::EncryptRequest(std::string root, const KeyCipher& cipher)
    : m_root(std::move(root)), m_cipher(cipher), m_encryptor(cipher) {}

Reply EncryptRequest::encrypt(const contract::ReceivedRequest& request) const {
    // Tested before the body, so without a key no file under the root is read or written.
    if (!m_cipher.hasKey())
        return Reply::message(400, "no key");
    Job job;
    try {
        // Only std::invalid_argument is turned into a 400 here; any other exception from the body
        // parsing leaves this method.
        job = jobOf(request);
    } catch (const std::invalid_argument& error) {
        return Reply::message(400, error.what());
    }
    Json::Value answer;
    answer["name"] = job.name + kSuffix;
    try {
        // lenSvr is the plain file's size, taken before encryption; lenSvrSec is the byte count
        // the encryptor reports for the written .enc file.
        answer["lenSvr"] = Json::UInt64(std::filesystem::file_size(pathOf(job.name)));
        answer["lenSvrSec"] =
            Json::UInt64(m_encryptor.encryptFile(pathOf(job.name), pathOf(job.name + kSuffix), job.blockSize));
    } catch (const std::exception& error) {
        return Reply::message(500, error.what());
    }
    return Reply::json(200, answer);
}

EncryptRequest::Job EncryptRequest::jobOf(const contract::ReceivedRequest& request) const {
    const auto body = request.jsonBody();
    if (!body || !body->isObject())
        throw std::invalid_argument("body is not a JSON object");
    const Json::Value& name = (*body)["name"];
    if (!name.isString() || !contract::ServerPath::isPlainName(name.asString()))
        throw std::invalid_argument("name is not a file name");
    std::error_code error;
    // The error_code overload makes a missing or unreadable path give false instead of throwing,
    // so it ends as the "no file" 400.
    if (!std::filesystem::is_regular_file(pathOf(name.asString()), error))
        throw std::invalid_argument("no file " + name.asString());
    const Json::Value& blockSize = (*body)["blockSize"];
    // For example 1048576 passes, while 100 fails because 100 % 16 = 4, and 0 or a negative number
    // fails the sign test.
    if (!blockSize.isInt64() || blockSize.asInt64() <= 0 || blockSize.asInt64() % KeyCipher::kAesBlock != 0)
        throw std::invalid_argument("blockSize is not a positive multiple of 16");
    // blockSize is known positive here, so reading it as unsigned keeps its value.
    return {name.asString(), blockSize.asUInt64()};
}

std::string EncryptRequest::pathOf(const std::string& name) const {
    return (std::filesystem::path(m_root) / name).string();
}

}  // namespace testserver
