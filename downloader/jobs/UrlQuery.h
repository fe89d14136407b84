#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

namespace brannix {

class AppConfig;
class FileData;

// Probes a bare URL for its size and, when the item has no name yet, its local name: one GET
// of its first byte (UrlProbe). The synchronous form tells its result (a single URL); the
// asynchronous form runs as a task of its owner's pool and reports through signals raised on
// that task's thread (a URL list probes many at once).
class UrlQuery {
public:
    // Which answers count as a probed size: both forms take 200 and 206 with a decimal size,
    // and a 416 ending in "/0" as an empty item; the asynchronous form also takes 204 as one.
    enum class Form { Sync, Async };

    // An asynchronous probe of `file`, aborted by `stoped`.
    UrlQuery(std::shared_ptr<FileData> file, std::shared_ptr<std::atomic_bool> stoped);

    // Probes `file` synchronously, aborted by `stoped` (the owner worker's flag). 0 on success:
    // the size is set (and, for an item without a name, the name, the path inside the item's
    // folder and the database path). Otherwise the item is unchanged and the code is 8 (no
    // answer, another status, no decimal size) or 16 (the server's name leaves
    // no usable name).
    static unsigned short query(const std::shared_ptr<std::atomic_bool>& stoped, FileData& file);
    // Runs the asynchronous probe on the caller's thread (a task of its owner's pool). Raises
    // entComplete, or entError(8 or 16) after setting the item's m_queried to false.
    void run();

    // The local file name for a name given by a server: cleaned (formatPath), kept to its last
    // part, then the configuration's name rules; empty when nothing usable is left (also for a
    // name holding NUL).
    static std::string localName(const AppConfig& cfg, const std::string& serverName);

    boost::signals2::signal<void()> entComplete;
    boost::signals2::signal<void(unsigned short)> entError;

private:
    static unsigned short probe(const std::shared_ptr<std::atomic_bool>& stoped, FileData& file, Form form);

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<std::atomic_bool> m_stoped;
};

}  // namespace brannix
