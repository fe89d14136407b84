#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quorel {

class AppConfig;
class FileData;
class FolderData;

// The forms of a folder's files as compact JSON text, added one file at a time in row order:
// the part of the folder's form (FolderForm) that grows with the folder. The text begins as the
// form does when "files" is its first member, so that the form is finished around it without
// another copy of tens of megabytes.
class FolderFormFiles {
public:
    // Each file takes the folder's block size and configuration, as the folder's children do.
    explicit FolderFormFiles(const FolderData& fd);

    // Appends the form of `f` (its block size and configuration set to the folder's).
    void add(FileData& f);
    bool empty() const { return m_count == 0; }
    // The text so far: the form's opening, then each file's form, separated by commas.
    std::string take() { return std::move(m_text); }

    // What the text begins with.
    static const char* opening();

private:
    int m_blockSize;
    std::shared_ptr<const AppConfig> m_cfg;
    std::string m_text;
    std::size_t m_count = 0;
};

}  // namespace quorel
