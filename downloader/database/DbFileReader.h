#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "downloader/database/DbFolder.h"
#include "engine/PageSource.h"

namespace brannix {

// Pages through the file rows of a folder database in ascending row id, one short query per
// page, so a folder of any size is walked in bounded memory while the same table is written.
// A page that cannot be read throws DbError.
class DbFileReader : public engine::PageSource<std::shared_ptr<FileData>> {
public:
    DbFileReader() = default;
    explicit DbFileReader(DbCon* con) : m_con(con) {}

    // Appends the next (at most 10) rows still to download (not complete, not repeated) and moves
    // `max_id` past them, holding `m_mt` (which must be set).
    void nextPage(FileList& list) override;
    // Appends the next (at most 100) rows still to probe.
    void nextQueryPage(FileList& list);
    // Calls `fn` with each row in order until it returns true; false when a read failed.
    bool each(const std::function<bool(const std::shared_ptr<FileData>&)>& fn);

    DbCon* m_con = nullptr;
    // The configuration every record read gets.
    std::shared_ptr<const AppConfig> m_cfg;
    bool m_end = false;
    int max_id = -1;
    std::mutex* m_mt = nullptr;
};

}  // namespace brannix
