#pragma once

#include <optional>

#include "downloader/jobs/FolderDowner.h"

namespace brannix {

// Downloads a URL-list folder in two phases: the probes of its files still without a size or a
// name (UrlListProbe), then the folder job's files, downloaded like a server folder's. A stop by
// the page during probing, or a failed probe that stops the folder, ends the run before any
// download.
class UrlFdDowner : public FolderDowner {
public:
    using FolderDowner::FolderDowner;

private:
    // The probe phase; the outcome when the download phase must not follow.
    std::optional<Outcome> prepare() override;
};

}  // namespace brannix
