#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "tests/support/ScratchDir.h"
#include "tests/support/programs/ProgramProcess.h"

namespace testsupport {

// A running transfer_test_server on a free loopback port with its own storage directory; with a
// non-empty `key` it checks tokens and decrypts encrypted blocks. Stopped when the object goes.
class TestServerProcess {
public:
    explicit TestServerProcess(const std::string& key = {});

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& target) const;
    const ScratchDir& root() const { return m_root; }
    // Where the server keeps the upload of `id`.
    std::string storedFile(const std::string& id) const { return m_root.file(id); }
    // GET /held: an array of {"id","pathRel","pathSvr","len"}, one per id the server holds;
    // throws std::runtime_error when the answer is not that.
    Json::Value held() const;

private:
    ScratchDir m_root;
    std::unique_ptr<ProgramProcess> m_process;
    std::uint16_t m_port = 0;
};

}  // namespace testsupport
