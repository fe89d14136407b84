/*
 * Runs one file of the page through a FileRun. If prepare gives an outcome, that outcome ends the
 * stage, and so does an outcome returned by fetch. Any other ending is settled by stopOutcome from
 * the run's unfinished state.
 */
#include "downloader/jobs/FileDowner.h"

#include "downloader/records/FileData.h"
#include "engine/Events.h"

namespace brannix {

namespace Events = engine::Events;

FileDowner::Outcome FileDowner::run()
{
    FileRun file(m_file, runOptions());
    if (const std::optional<Outcome> end = prepare(file)) return *end;
    if (const std::optional<Outcome> end = file.fetch()) return *end;
    return stopOutcome(file.unfinished());
}

FileRun::Options FileDowner::runOptions()
{
    FileRun::Options options;
    options.stop = stopState().flag();
    options.onTick = [this](const engine::Progress& progress) { down_process(progress); };
    return options;
}

void FileDowner::down_process(const engine::Progress& progress)
{
    // Ticks are dropped once a stop is seen, so no progress event reaches the page after it.
    if (stopState().stopped()) return;
    sendEvent(Events::downProcess(m_file->m_id, progress.tick(), progress.bytesDone(), progress.elapsedText()));
}

void FileDowner::down_error(unsigned short code)
{
    sendEvent(Events::downError(m_file->m_id, code));
}

void FileDowner::down_complete()
{
    sendEvent(Events::downComplete(m_file->m_id, ""));
}

}  // namespace brannix
