#pragma once

#include <string>

// A dispatcher that lets its page choose a folder through the window's folder dialog. The
// window does the Qt work and passes the plain local path.
class FolderTarget {
public:
    virtual ~FolderTarget() = default;

    // The folder dialog's window title.
    virtual std::string folderDialogTitle() const = 0;
    // The folder the dialog starts in; empty for the dialog's own choice.
    virtual std::string folderDialogStart() const = 0;
    // The folder chosen in the folder dialog.
    virtual void selFolder(const std::string& path) = 0;
};
