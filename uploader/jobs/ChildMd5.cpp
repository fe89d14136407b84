/*
 * Hashes one local file and passes its digest or its failure on as signals. scan checks that the
 * file can be read and hashes it with CryptoCalculator. A digest is kept only if the file's stamp
 * did not change while it was hashed. Each hashed range adds to the shared Progress, and
 * md5_process sends the folder-wide percentage through the dispatcher, if it still exists.
 */
#include "uploader/jobs/ChildMd5.h"

#include <iostream>

#include <unistd.h>

#include "core/hash/CryptoCalculator.h"
#include "core/io/FileStamp.h"
#include "core/util/LogText.h"
#include "engine/Events.h"
#include "engine/Progress.h"
#include "shell/channel/Dispatcher.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/records/FolderData.h"

namespace quorel {

ChildMd5::ChildMd5(std::shared_ptr<FileData> file, std::shared_ptr<FolderData> folder, std::weak_ptr<Dispatcher> nat,
                   std::shared_ptr<const AppConfig> cfg, std::shared_ptr<std::atomic_bool> stoped,
                   engine::Progress& hashed)
    : m_file(std::move(file)),
      m_folder(std::move(folder)),
      m_nat(std::move(nat)),
      m_cfg(std::move(cfg)),
      m_stoped(std::move(stoped)),
      m_hashed(hashed)
{
}

void ChildMd5::scan()
{
    // The stop flag is shared, so an unreadable file halts every hash thread that uses it.
    if (::access(m_file->m_pathLoc.c_str(), R_OK) != 0) {
        *m_stoped = true;
        entError();
        return;
    }
    if (m_file->m_lenLoc <= 0) return;
    const std::optional<Vantor::IO::FileStamp> before = Vantor::IO::FileStamp::of(m_file->m_pathLoc);
    std::string digest;
    // An exception is logged and leaves digest empty. Unless the pass was stopped, this ends in
    // entError.
    try {
        CryptoCalculator calc;
        calc.setStoped(m_stoped);
        calc.entProcess.connect([this](int, int rangeSize, long long) { md5_process(rangeSize); });
        calc.entComplete.connect([&digest](const std::string& md5) { digest = md5; });
        calc.calc(m_file->m_pathLoc, m_cfg->getCrypto());
    } catch (const std::exception& e) {
        std::cerr << "hash of " << LogText::clip(m_file->m_pathLoc) << " failed: " << LogText::clip(e.what()) << std::endl;
    }
    // A file written while it was hashed has no digest: the bytes read are no one version.
    if (!digest.empty() && Vantor::IO::FileStamp::of(m_file->m_pathLoc) != before) digest.clear();
    if (!digest.empty())
        entComplete(digest);
    else if (!m_stoped->load())
        entError();
}

void ChildMd5::md5_process(int rangeSize)
{
    // add returns the folder's running total. For example, 50 bytes hashed of 200 sends 25.
    const std::int64_t done = m_hashed.add(rangeSize);
    const std::int64_t total = m_hashed.bytesTotal();
    if (m_stoped->load() || total <= 0) return;
    // The dispatcher is held weakly. Once it is gone, progress is simply not sent.
    std::shared_ptr<Dispatcher> nat = m_nat.lock();
    if (!nat) return;
    nat->sendJson(engine::Events::folderMd5Process(
        m_folder->m_id, static_cast<double>(done) * 100.0 / static_cast<double>(total)));
}

}  // namespace quorel
