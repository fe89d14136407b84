#include "core/io/RegularFile.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/io/ChosenFolder.h"
#include "core/io/MapFileReader.h"
#include "core/io/MapFileWriter.h"
#include "core/io/OffsetBlockReader.h"
#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::RegularFile;

constexpr auto kNoBlocking = std::chrono::seconds(5);

// A scratch folder holding one path of each kind a page may name.
class PathKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        regular = dir.write("regular.bin", "abc");
        missing = dir.file("missing.bin");
        directory = dir.file("folder");
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        fifo = dir.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        socketPath = dir.file("sock");
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }

    void TearDown() override { ::close(m_socket); }

    // Runs `open` on another thread; fails the test when it blocks, then frees it by opening
    // the FIFO's other end.
    bool openWithoutBlocking(const std::function<bool()>& open)
    {
        std::future<bool> opened = std::async(std::launch::async, open);
        if (opened.wait_for(kNoBlocking) == std::future_status::ready) return opened.get();
        ADD_FAILURE() << "opening blocked";
        const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        const bool result = opened.get();
        ::close(peer);
        return result;
    }

    testsupport::ScratchDir dir;
    std::string regular, missing, directory, fifo, socketPath;
    const std::string device = "/dev/null";

private:
    int m_socket = -1;
};

TEST_F(PathKinds, KindFollowsWhatThePathNames)
{
    EXPECT_EQ(RegularFile::kindOf(regular), RegularFile::Kind::Regular);
    EXPECT_EQ(RegularFile::kindOf(missing), RegularFile::Kind::Missing);
    for (const std::string& other : {directory, fifo, socketPath, device}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(RegularFile::kindOf(other), RegularFile::Kind::Other);
    }
}

// A FIFO opened for reading would wait for a writer; a device may never end. The block reader
// (OffsetBlockReader), the decryption's mapped reader and the download writer refuse every path
// that is not a regular file, without blocking.
TEST_F(PathKinds, MappedReadersAndWriterOpenRegularFilesOnly)
{
    for (const std::string& path : {regular, missing, directory, fifo, socketPath, device}) {
        SCOPED_TRACE(path);
        const bool isRegular = path == regular;
        EXPECT_EQ(openWithoutBlocking([&path] { return Vantor::IO::OffsetBlockReader().Open(path); }),
                  isRegular);
        EXPECT_EQ(openWithoutBlocking([&path] { return MapFileReader().open(path); }), isRegular);
        if (path == missing) continue;  // the writer creates a missing file
        EXPECT_EQ(openWithoutBlocking([&path] {
                      MapFileWriter writer;
                      writer.setLength(4096);
                      return writer.open(Vantor::IO::ChosenFolder(), path);
                  }),
                  isRegular);
    }
    EXPECT_EQ(RegularFile::kindOf(fifo), RegularFile::Kind::Other);
}

TEST_F(PathKinds, OpenKeepsOnlyRegularFiles)
{
    const int fd = RegularFile::open(regular, O_RDONLY);
    ASSERT_NE(fd, -1);
    ::close(fd);
    for (const std::string& other : {directory, fifo, device}) {
        SCOPED_TRACE(other);
        errno = 0;
        EXPECT_EQ(RegularFile::open(other, O_RDONLY), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(RegularFile::open(missing, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
