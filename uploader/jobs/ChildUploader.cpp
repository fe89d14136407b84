#include "uploader/jobs/ChildUploader.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <system_error>

#include <unistd.h>

#include "core/io/FileStamp.h"
#include "core/io/OffsetBlockReader.h"
#include "engine/command/CryptTool.h"
#include "uploader/BizErrorCode.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/jobs/BlockWriter.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace {

// The file's size now; -1 when it cannot be read.
std::int64_t sizeNow(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

ChildUploader::ChildUploader(std::shared_ptr<const AppConfig> cfg, std::shared_ptr<FolderData> folder,
                             std::shared_ptr<FileData> file, engine::StopState& stop)
    : m_cfg(std::move(cfg)),
      m_folder(std::move(folder)),
      m_file(std::move(file)),
      m_stop(stop)
{
}

void ChildUploader::post()
{
    if (::access(m_file->m_pathLoc.c_str(), R_OK) != 0) {
        post_error(errOpended, std::string());
        return;
    }
    // A file that changed its size since the scan is not the file that was hashed and counted.
    if (sizeNow(m_file->m_pathLoc) != m_file->m_lenLoc) {
        post_error(errReadFileLoc, std::string());
        return;
    }
    const std::optional<Vantor::IO::FileStamp> stamp = Vantor::IO::FileStamp::of(m_file->m_pathLoc);
    if (!sendBlocks() || m_stop.stopped()) return;
    // A file written while it was sent reached the server as no one version of it: its saved
    // count goes back to nothing, so that a resumed folder sends it again whole.
    if (Vantor::IO::FileStamp::of(m_file->m_pathLoc) != stamp) {
        m_file->setLenSvr(0);
        entBlockComplete(0);
        post_error(errReadFileLoc, std::string());
        return;
    }
    entComplete();
}

bool ChildUploader::sendBlocks()
{
    const std::int64_t blockSize = m_folder->m_blockSize;
    m_file->m_blockSize = m_folder->m_blockSize;
    Vantor::IO::OffsetBlockReader mf;
    // An empty file is sent as one empty block and is not opened.
    if (blockSize <= 0 || (m_file->m_lenLoc > 0 && !mf.Open(m_file->m_pathLoc))) {
        post_error(errReadFileLoc, std::string());
        return false;
    }
    if (m_cfg->security.encrypt) {
        CryptTool crypt;
        crypt.key = m_cfg->m_key;
        crypt.iv = m_cfg->m_key;
        m_file->m_pathSvr = crypt.encode(m_file->m_pathSvr);
    }
    m_file->mergeFields(m_folder->m_fields);

    // A failed block may report more than once (the transport, then the answer); its last report
    // holds the code.
    std::optional<std::pair<unsigned short, std::string>> failure;
    BlockWriter writer(m_file, m_cfg, m_stop.flag());
    writer.entError.connect([&failure](unsigned short code, const std::string& msg) { failure.emplace(code, msg); });
    writer.entProcess.connect([this](std::uint64_t a, std::uint64_t b, std::uint64_t c) { entProcess(a, b, c); });
    writer.entComplete.connect([this](std::uint64_t length) { entBlockComplete(length); });
    const bool sent = writer.postBlocks(mf);
    if (failure) {
        // A refusal left no confirmed count (see BlockWriter): the folder keeps that too.
        if (m_file->getLenSvr() == 0) entBlockComplete(0);
        post_error(failure->first, failure->second);
    }
    return sent;
}

// The first failure stops the folder and is reported; failures after the stop (siblings that
// end on the stop, or a stop by the page) are not.
void ChildUploader::post_error(unsigned short code, const std::string& msg)
{
    if (m_stop.flag()->exchange(true)) return;
    if (!m_stop.manual()) entError(code, msg);
}

}  // namespace quorel
