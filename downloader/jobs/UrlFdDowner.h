#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/threading/SafeArray.h"
#include "downloader/database/DbFileReader.h"
#include "downloader/jobs/FolderDowner.h"
#include "engine/Pool.h"

namespace brannix {

// Downloads a URL-list folder in two phases. First every file still without a size or a name is
// probed, at most "ThreadQuery" probes at once, each result reported with "query_process"; the
// results are written to the folder database at once, a URL listed twice is marked repeated, and
// files whose names now meet get distinct ones. Then the files are downloaded like a server
// folder. A failed probe (or a file over the size limit) stops the folder unless "IgoChildErr" is
// set, in which case the file fails in the download phase. A stop by the page during probing ends
// the run before any download.
class UrlFdDowner : public FolderDowner {
public:
    using FolderDowner::FolderDowner;

private:
    // The probe phase; the outcome when the download phase must not follow.
    std::optional<Outcome> prepare() override;
    // Runs the probes "ThreadQuery" at a time until none is left or the folder stops.
    void runProbes();
    // The next file's probe; empty when none is left to hand out or the folder stops.
    engine::Pool::Task nextProbe();
    void probeComplete(const std::shared_ptr<FileData>& file);
    void probeFailed(const std::shared_ptr<FileData>& file, unsigned short code);
    // A failure that ends the probing (unless it is only counted under "IgoChildErr").
    void probeFailure(unsigned short code, bool counted);
    void query_process();

    DbFileReader m_queryRd;
    FileList m_queryPage;
    // Files still to hand to a probe.
    std::atomic<int> m_toProbe{0};
    // The folder's size: the stored sizes plus those found by the probes.
    std::atomic<std::int64_t> m_lenSvrSum{0};
    std::atomic<int> m_errCount{0};
    // Every probed record, to be written at the end of the phase.
    SafeArray<std::shared_ptr<FileData>> m_infos;
    std::mutex m_resultMt;
};

}  // namespace brannix
