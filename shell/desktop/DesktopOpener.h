#pragma once

#include <string>

// Shows local folders in the desktop's file manager through the desktop's standard URL opener.
class DesktopOpener {
public:
    // Asks the desktop to open `folder`, which must be an existing directory: anything else
    // (a regular file, which the opener would run or open with its application) is refused.
    // Never waits for the file manager. False, with a log line, when refused or when the
    // desktop has no opener (as offscreen).
    static bool showFolder(const std::string& folder);
};
