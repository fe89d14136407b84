#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

class Dispatcher;

namespace engine {
class Progress;
}

namespace quorel {

class AppConfig;
class FileData;
class FolderData;

// Hashes one file of a folder for the folder's hash pass and reports the folder-wide share
// hashed so far as "md5_process". Runs on the calling thread (one of the pass's hash threads).
class ChildMd5 {
public:
    // `hashed`: the bytes hashed in the whole folder against its size, shared by the pass.
    ChildMd5(std::shared_ptr<FileData> file, std::shared_ptr<FolderData> folder, std::weak_ptr<Dispatcher> nat,
             std::shared_ptr<const AppConfig> cfg, std::shared_ptr<std::atomic_bool> stoped,
             engine::Progress& hashed);

    // The file's digest.
    boost::signals2::signal<void(const std::string&)> entComplete;
    // The file could not be read or its hash ended short (not by a stop).
    boost::signals2::signal<void()> entError;

    // An empty file is not hashed: no digest, no event. A file that cannot be opened for reading
    // stops the whole pass.
    void scan();

private:
    void md5_process(int rangeSize);

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<FolderData> m_folder;
    std::weak_ptr<Dispatcher> m_nat;
    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<std::atomic_bool> m_stoped;
    engine::Progress& m_hashed;
};

}  // namespace quorel
