#pragma once

#include <optional>
#include <string>
#include <vector>

// The modal dialogs through which the page lets the user choose what to upload or where to
// download. Each runs a nested event loop on the GUI thread and returns plain local paths.
class SelectionDialog {
public:
    // Several existing files; `nameFilter` is a ";;"-separated filter list such as
    // "*.jpg *.png;;*.jpg;;*.png". Empty when the user cancels or chooses nothing.
    static std::vector<std::string> chooseFiles(const std::string& nameFilter);
    // One folder, in a dialog titled `title` that starts in `startFolder` (empty: the dialog's
    // own choice); nothing when the user cancels.
    static std::optional<std::string> chooseFolder(const std::string& title, const std::string& startFolder);
};
