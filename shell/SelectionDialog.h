#pragma once

#include <optional>
#include <string>
#include <vector>

// The modal dialogs through which the page lets the user choose what to upload. Each runs a
// nested event loop on the GUI thread and returns plain local paths.
class SelectionDialog {
public:
    // Several existing files; `nameFilter` is a ";;"-separated filter list such as
    // "*.jpg *.png;;*.jpg;;*.png". Empty when the user cancels or chooses nothing.
    static std::vector<std::string> chooseFiles(const std::string& nameFilter);
    // One folder; nothing when the user cancels.
    static std::optional<std::string> chooseFolder();
};
