#pragma once

#include <memory>
#include <string>

#include <boost/shared_array.hpp>

#include "core/io/MemFile.h"
#include "core/util/BufferView.h"

// A multipart/form-data body assembled in memory: any number of fields and files in the
// caller's order, closed by addEnd(). Field names and values are written as given; the
// characters of a file name that could break its part (", CR, LF, NUL) are percent-encoded.
class WebForm {
public:
    WebForm();

    void addField(const std::string& name, const std::string& value);
    void addField(const std::string& name, const long long& value);
    // A file part of type application/octet-stream with the first len bytes of data.
    void addFile(const std::string& fileName, boost::shared_array<char> data, int len, const std::string& fieldName);
    // A file part of type application/octet-stream with all bytes of the view.
    void addFile(const std::string& fileName, std::shared_ptr<BufferView<char>> buf, const std::string& fieldName);
    // A file part typed by the extension of fileName.
    void addFile(const std::string& fileName, const char* data, long len, const std::string& fieldName);
    void addEnd();

    const char* getData();
    long getLength();
    // Empties the body.
    void clear();
    // The boundary of the parts added from now on.
    void setFrontier(const std::string& b);

private:
    void addFilePart(const std::string& fileName, const std::string& fieldName, const std::string& contentType,
                     const char* data, std::size_t len);
    void append(const std::string& text);
    void append(const char* data, std::size_t len);

    MemFile m_file;
    std::string m_frontier;
};
