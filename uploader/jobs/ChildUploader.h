#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "engine/StopState.h"

namespace quorel {

class AppConfig;
class FileData;
class FolderData;

// Sends one file of a folder upload block by block through the block loop (BlockWriter), from
// the block that holds the first byte the server does not yet confirm, and reports to the
// folder's post job (FolderPostJob).
// It shares the folder's stop state: a page stop or a sibling's failure ends it at its next
// block, and its own failure stops the folder. Runs on the calling thread (one of the folder's
// upload threads).
class ChildUploader {
public:
    ChildUploader(std::shared_ptr<const AppConfig> cfg, std::shared_ptr<FolderData> folder,
                  std::shared_ptr<FileData> file, engine::StopState& stop);

    // Every block of the file is on the server.
    boost::signals2::signal<void()> entComplete;
    // One block was accepted: its byte length.
    boost::signals2::signal<void(std::uint64_t)> entBlockComplete;
    // Progress as the block post reports it; the third value is the bytes sent since the last report.
    boost::signals2::signal<void(std::uint64_t, std::uint64_t, std::uint64_t)> entProcess;
    // The failure that stopped the folder (only the first failure of a folder is reported).
    boost::signals2::signal<void(unsigned short, const std::string&)> entError;

    void post();

private:
    bool sendBlocks();
    void post_error(unsigned short code, const std::string& msg);

    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<FolderData> m_folder;
    std::shared_ptr<FileData> m_file;
    // The folder's, which outlives the child.
    engine::StopState& m_stop;
};

}  // namespace quorel
