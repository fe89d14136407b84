#pragma once

#include <string>
#include <vector>

#include <QString>

// The page origins that the user allowed, remembered in the program's per-user Qt settings file
// as the list "allowedOrigins" of the group "consent":
//
//     [consent]
//     allowedOrigins=https://app.example, http://localhost:8080
//
// Deleting an origin from that line (while the program is not running) revokes it. Each call
// opens the file afresh; use it on one thread at a time.
class ConsentStore {
public:
    explicit ConsentStore(QString fileName);

    // The settings file of `programName`: $XDG_CONFIG_HOME/Lumora/<programName>.conf, or
    // ~/.config/Lumora/<programName>.conf when XDG_CONFIG_HOME is not set.
    static QString fileFor(const std::string& programName);

    const QString& fileName() const { return m_fileName; }
    // The remembered origins, blank entries left out.
    std::vector<std::string> allowedOrigins() const;
    // Adds `origin` to the list (once) and writes the file at once; false when it cannot be written.
    bool allow(const std::string& origin);

private:
    QString m_fileName;
};
