#pragma once

#include <string>

namespace testsupport {

// A tmpfs of 1 MiB mounted at a directory for one test (only where mounting is allowed, e.g. as
// root), unmounted when the object goes.
class TinyFileSystem {
public:
    explicit TinyFileSystem(const std::string& at);
    ~TinyFileSystem();
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;

    bool mounted() const { return m_mounted; }

private:
    std::string m_at;
    bool m_mounted = false;
};

}  // namespace testsupport
