#pragma once

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/PageSource.h"

namespace engine {

// The books of numbered work (a file's blocks, a folder's files) that several threads take
// from: work is checked out in the order its source pages it, completed or cancelled by number,
// and its progress noted while it is out. snapshot() reads the books at one instant, so that a
// save writes all of them or none: a piece of work is either out (with its progress) or
// completed in it, never both and never neither. After a save went through, saved() forgets
// the completions it wrote; those of a failed save stay for the next one. restart() starts the
// books over (a file fetched again from its first byte).
//
// Two locks: one for handing out (held while the source reads a page, which may take the
// owner's database lock), one for the books (never held while anything else is taken), so that
// a saver that holds the database lock can take a snapshot while a page is being read.
// Work whose progress is read from the work itself notes none (Progress std::monostate).
template <typename Work, typename Progress = std::monostate>
class Ledger {
public:
    using Key = int;
    using KeyOf = std::function<Key(const Work&)>;

    // A piece of work that is out, with the progress last noted for it (none before the first).
    struct Out {
        Work work;
        std::optional<Progress> progress;
    };
    // The books at one instant: the work completed since the last save (in the order of
    // completion) and the work out, by ascending number.
    struct Snapshot {
        std::vector<Work> completed;
        std::vector<Out> out;
    };

    // `total` pieces of work, of which `done` were done before this run (the source pages only
    // the others); `keyOf` gives a piece's number.
    Ledger(PageSource<Work>& source, KeyOf keyOf, int total, int done)
        : m_source(source), m_keyOf(std::move(keyOf)), m_total(total), m_handedOut(done)
    {
    }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // The next piece of work, now out; empty when every piece is handed out or the source had
    // no more (ranDry()). Throws what the source throws; nothing is handed out then.
    std::optional<Work> checkOut()
    {
        std::lock_guard<std::mutex> handing(m_handOutMt);
        if (isAllHandedOut()) return std::nullopt;
        if (m_page.empty()) m_source.nextPage(m_page);
        std::lock_guard<std::mutex> books(m_booksMt);
        if (m_page.empty()) {
            m_ranDry = true;
            return std::nullopt;
        }
        Work work = std::move(m_page.front());
        m_page.pop_front();
        m_out.emplace(m_keyOf(work), Out{work, std::nullopt});
        ++m_handedOut;
        return work;
    }

    // The source had no more work while the count still said more (its rows changed under
    // the run).
    bool ranDry() const
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        return m_ranDry;
    }

    // The pieces handed out so far, those done before this run included.
    int handedOut() const
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        return m_handedOut;
    }

    // Notes the progress of piece `key`, which is out.
    void progress(Key key, Progress progress)
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        const auto it = m_out.find(key);
        if (it != m_out.end()) it->second.progress = std::move(progress);
    }

    // Piece `key` is done: it is no longer out, and listed complete until a save wrote it.
    void complete(Key key)
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        const auto it = m_out.find(key);
        if (it == m_out.end()) return;
        m_completed.push_back(std::move(it->second.work));
        m_out.erase(it);
    }

    // Piece `key` goes back: it is handed out again before any piece not yet handed out.
    void cancel(Key key)
    {
        std::lock_guard<std::mutex> handing(m_handOutMt);
        std::lock_guard<std::mutex> books(m_booksMt);
        const auto it = m_out.find(key);
        if (it == m_out.end()) return;
        m_page.push_front(std::move(it->second.work));
        m_out.erase(it);
        --m_handedOut;
        m_ranDry = false;
    }

    Snapshot snapshot() const
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        Snapshot taken{m_completed, {}};
        taken.out.reserve(m_out.size());
        for (const auto& entry : m_out) taken.out.push_back(entry.second);
        std::sort(taken.out.begin(), taken.out.end(),
                  [this](const Out& a, const Out& b) { return m_keyOf(a.work) < m_keyOf(b.work); });
        return taken;
    }

    // The save of a snapshot went through: the `written` completions it listed are forgotten.
    void saved(std::size_t written)
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        written = std::min(written, m_completed.size());
        m_completed.erase(m_completed.begin(), m_completed.begin() + static_cast<std::ptrdiff_t>(written));
    }

    // Starts over with `total` pieces of which `done` are done: nothing is out, completed or
    // read ahead; the source must page from its start again.
    void restart(int total, int done)
    {
        std::lock_guard<std::mutex> handing(m_handOutMt);
        std::lock_guard<std::mutex> books(m_booksMt);
        m_page.clear();
        m_out.clear();
        m_completed.clear();
        m_total = total;
        m_handedOut = done;
        m_ranDry = false;
    }

private:
    bool isAllHandedOut() const
    {
        std::lock_guard<std::mutex> books(m_booksMt);
        return m_handedOut >= m_total;
    }

    PageSource<Work>& m_source;
    const KeyOf m_keyOf;
    std::mutex m_handOutMt;
    // The rest of the last page read, and the work cancelled (first).
    std::list<Work> m_page;
    mutable std::mutex m_booksMt;
    int m_total;
    int m_handedOut;
    bool m_ranDry = false;
    std::unordered_map<Key, Out> m_out;
    std::vector<Work> m_completed;
};

}  // namespace engine
