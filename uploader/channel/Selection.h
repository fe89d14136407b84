#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorel {

class AppConfig;
class FileData;
class FolderData;
class UploaderNat;

// Turns what the user chose in the window's dialogs or pasted from the clipboard into records,
// and answers the page with "open_files" and "open_folders". Folder records are kept by the
// connection's dispatcher, where the folder commands find them by id.
class Selection {
public:
    explicit Selection(UploaderNat& nat);

    // The files chosen in the file dialog: those within the size limits, at most "FilesLimit"
    // of them. A path whose size cannot be read throws, and nothing is sent.
    void selFiles(const std::vector<std::string>& paths);
    // The folder chosen in the folder dialog.
    void selFolder(const std::string& path);
    // The local paths of the clipboard: folders and the regular files within the size limits;
    // "." and "..", other kinds and missing paths are skipped. "FilesLimit" does not apply.
    void pastePaths(const std::vector<std::string>& paths);

    // {"name":"open_files","files":[...]} with each record's full form; nothing for no records.
    void sendFiles(const std::vector<std::shared_ptr<FileData>>& files);
    // {"name":"open_folders","folders":[...]} with each record's short form; nothing for none.
    void sendFolders(const std::vector<std::shared_ptr<FolderData>>& folders);

private:
    static std::shared_ptr<FileData> newFile(const std::string& path, const std::shared_ptr<const AppConfig>& cfg);
    // A folder record, kept by the dispatcher.
    std::shared_ptr<FolderData> cacheFolder(const std::string& path, const std::shared_ptr<const AppConfig>& cfg);

    UploaderNat& m_nat;
};

}  // namespace quorel
