/*
 * Mounts a 1 MiB tmpfs at a directory for a test's lifetime and unmounts it in the destructor only
 * if the mount succeeded.
 */
#include "tests/support/TinyFileSystem.h"

#include <filesystem>

#include <sys/mount.h>

namespace testsupport {

TinyFileSystem::TinyFileSystem(const std::string& at) : m_at(at)
{
    std::filesystem::create_directories(at);
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
}

TinyFileSystem::~TinyFileSystem()
{
    if (m_mounted) ::umount(m_at.c_str());
}

}  // namespace testsupport
