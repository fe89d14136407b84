#pragma once

#include <string>
#include <vector>

#include "shell/desktop/FolderTarget.h"

// What the window's file dialogs and clipboard paste hand back to a dispatcher that lets the
// page choose files. The window does the Qt work and passes plain local paths.
class SelectionTarget : public FolderTarget {
public:
    // The file dialog's name filter, e.g. "Any files(*)".
    virtual std::string fileDialogFilter() const = 0;
    // The files chosen in the file dialog, in the dialog's order.
    virtual void selFiles(const std::vector<std::string>& paths) = 0;
    // The local paths of the clipboard's URLs, in clipboard order.
    virtual void pastePaths(const std::vector<std::string>& paths) = 0;
};
