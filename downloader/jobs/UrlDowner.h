#pragma once

#include <optional>

#include "downloader/jobs/FileDowner.h"

namespace brannix {

// Downloads one bare URL: the probe, then the file job's run. A new item (no size yet) is probed
// first (UrlQuery), gets its block database and is reported with "query_end"; then "down_begin"
// and the blocks are fetched as for a file. An item whose database exists, found before or by
// the probe, resumes without a new "query_end". URL items are never encrypted; an item probed
// empty completes with an empty file.
class UrlDowner : public FileDowner {
public:
    using FileDowner::FileDowner;

private:
    // The probe step before the file's run; the outcome when the run must not follow.
    std::optional<Outcome> prepare(FileRun& file) override;
    // Probes a new item, creates its database and sends "query_end"; the outcome when the item
    // cannot go on.
    std::optional<Outcome> prepareNew();
    // A resumed item whose name the page did not give again learns it from the server; its size
    // must be the stored one.
    std::optional<Outcome> recoverName();
    // The probed name named an existing database: with a "CfgFile" form that names databases
    // after their file, an item named by the server finds its database only now. The item
    // resumes from it (no new "query_end"); its size must be the stored one. A database of
    // another item, or one that cannot be read, ends the item with 14.
    std::optional<Outcome> resumeFound();
    // The outcome of a probe that failed with `code`: a stop ends as a stop.
    Outcome probeFailed(unsigned short code) const;
    // Sends {"name":"down_begin","id":...}: the block download starts.
    void down_begin();
};

}  // namespace brannix
