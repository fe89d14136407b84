#pragma once

#include <map>
#include <string>

// MIME types by file-name extension (with its dot, lower case, compared exactly).
class HttpContentType {
public:
    HttpContentType();

    // The MIME type of ext, "application/octet-stream" when unknown.
    std::string getType(const std::string& ext) const;

    const std::map<std::string, std::string>& getTypes() const { return m_types; }

    // The extension of a file name as the file-system library takes it: from the last "." of
    // the last path component, dot included, case kept.
    static std::string extensionOf(const std::string& path);

private:
    std::map<std::string, std::string> m_types;
};
