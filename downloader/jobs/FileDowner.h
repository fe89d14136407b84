#pragma once

#include <memory>
#include <optional>

#include "downloader/jobs/DownJob.h"
#include "downloader/jobs/FileRun.h"
#include "engine/Progress.h"

namespace brannix {

// Downloads one file for the page: its stage runs the file's run (FileRun) from its block
// database, tells the page its progress about once a second ("down_process") and how it ended
// ("down_complete", "down_error", "down_stoped").
class FileDowner : public DownJob {
public:
    using DownJob::DownJob;

protected:
    // What comes before the file's run (a URL is probed first); nothing when the run follows,
    // else the outcome of the stage. A file of the page goes straight to its run.
    virtual std::optional<Outcome> prepare(FileRun&) { return std::nullopt; }

private:
    Outcome run() override;
    FileRun::Options runOptions();
    void down_process(const engine::Progress& progress);
    void down_error(unsigned short code) override;
    void down_complete() override;
};

}  // namespace brannix
