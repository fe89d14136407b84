#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/threading/SafeArray.h"
#include "downloader/database/DbFileReader.h"
#include "engine/Outcome.h"
#include "engine/Pool.h"

class JobRoute;

namespace brannix {

class FileData;
class FolderData;

// The probe phase of a URL-list folder, on the calling thread: every file still without a size
// or a name is probed, at most "ThreadQuery" probes at once (UrlQuery), each result reported
// with "query_process"; the results are written to the folder database at once, a URL listed
// twice is marked repeated, and files whose names now meet get distinct ones. A failed probe (or
// a file over the size limit) stops the folder through its stop flag unless "IgoChildErr" is
// set, in which case the file fails in the download phase.
class UrlListProbe {
public:
    using Outcome = engine::Outcome;

    // Probes the files of `folder`, stopped by `stop` (the folder's flag, which a failure sets);
    // the results and the files' records report through `route`.
    UrlListProbe(FolderData& folder, std::shared_ptr<std::atomic_bool> stop, std::shared_ptr<JobRoute> route);

    // The phase; the error when the folder database could not be read or written. The phase
    // ended by a stop when the stop flag is set then (see unfinished()).
    std::optional<Outcome> run();
    // How a phase ended by the stop flag ends: the failure that stopped it, or a stop.
    Outcome unfinished() const;

private:
    // Runs the probes "ThreadQuery" at a time until none is left or the folder stops.
    void runProbes();
    // The next file's probe; empty when none is left to hand out or the folder stops.
    engine::Pool::Task nextProbe();
    void probeComplete(const std::shared_ptr<FileData>& file);
    void probeFailed(const std::shared_ptr<FileData>& file, unsigned short code);
    // A failure that ends the probing (unless it is only counted under "IgoChildErr").
    void probeFailure(unsigned short code, bool counted);
    bool stopped() const { return m_stop->load(); }
    void query_process();

    FolderData& m_folder;
    const std::shared_ptr<std::atomic_bool> m_stop;
    const std::shared_ptr<JobRoute> m_route;
    // The failure that stopped the probing.
    std::atomic<bool> errors{false};
    std::atomic<unsigned> errCode{0};
    // Guards the handing out of probes.
    std::mutex m_handMt;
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
