#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_array.hpp>

#include "core/http/BodyPieces.h"
#include "core/util/BufferView.h"

// A multipart/form-data body assembled in memory: any number of fields and files in the
// caller's order, closed by addEnd(). Field names and values are written as given; the
// characters of a file name that could break its part (", CR, LF, NUL) are percent-encoded.
// A file part may also borrow its bytes instead of copying them (addFileRef): the body is then
// sent from pieces(), the form's own text around the borrowed bytes.
class WebForm {
public:
    // The content type of a file part: application/octet-stream, or the one its name's extension
    // gives (HttpContentType).
    enum class PartType { OctetStream, ByExtension };

    WebForm();

    void addField(const std::string& name, const std::string& value);
    void addField(const std::string& name, const long long& value);
    // A file part of type application/octet-stream with the first len bytes of data.
    void addFile(const std::string& fileName, boost::shared_array<char> data, int len, const std::string& fieldName);
    // A file part of type application/octet-stream with all bytes of the view.
    void addFile(const std::string& fileName, std::shared_ptr<BufferView<char>> buf, const std::string& fieldName);
    // A file part typed by the extension of fileName.
    void addFile(const std::string& fileName, const char* data, long len, const std::string& fieldName);
    // A file part whose `len` bytes at `data` are not copied: the body borrows them, so they must
    // outlive the request.
    void addFileRef(const std::string& fileName, const char* data, std::size_t len, const std::string& fieldName,
                    PartType type);
    void addEnd();

    // The whole body in one buffer; a form with borrowed parts is joined into a copy first (null
    // when a borrowed file range is no longer backed by its file).
    const char* getData();
    long getLength();
    // The body as pieces: the form's text and, in their places, the borrowed bytes.
    BodyPieces pieces();
    // Empties the body.
    void clear();
    // The boundary of the parts added from now on.
    void setFrontier(const std::string& b);

private:
    // Borrowed bytes that follow the first `at` bytes of the form's text.
    struct Borrowed {
        std::size_t at;
        const char* data;
        std::size_t len;
    };

    void addFileHead(const std::string& fileName, const std::string& fieldName, const std::string& contentType);
    void addFilePart(const std::string& fileName, const std::string& fieldName, const std::string& contentType,
                     const char* data, std::size_t len);
    void append(const std::string& text);
    void append(const char* data, std::size_t len);

    // The form's own text: everything but the borrowed bytes.
    std::string m_text;
    std::string m_frontier;
    std::vector<Borrowed> m_borrowed;
    std::vector<char> m_joined;
};
