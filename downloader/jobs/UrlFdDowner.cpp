#include "downloader/jobs/UrlFdDowner.h"

#include "downloader/jobs/UrlListProbe.h"
#include "downloader/records/FolderData.h"

namespace brannix {

// The stop flag is not cleared after the probes: a stop that comes between the phases still
// stops the run.
std::optional<FolderDowner::Outcome> UrlFdDowner::prepare()
{
    UrlListProbe probes(folder(), stopState().flag(), m_route);
    if (const std::optional<Outcome> end = probes.run()) return end;
    // A failed probe (without "IgoChildErr"), a stop by the page or an unreadable page of rows
    // all set the stop flag; the download phase does not start.
    if (stopState().stopped()) return stopOutcome(probes.unfinished());
    return std::nullopt;
}

}  // namespace brannix
