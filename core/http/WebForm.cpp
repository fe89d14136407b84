/*
 * Builds a multipart/form-data body as one growing string. Each add call appends a whole part
 * (delimiter line, headers, blank line, content, CRLF), and addEnd appends the closing delimiter.
 * A borrowed file adds only its head and trailing CRLF to the text and records the text offset
 * where its bytes belong, so getLength, pieces and getData splice them back in there.
 */
#include "core/http/WebForm.h"

#include <cstdio>

#include "core/http/HttpContentType.h"
#include "core/http/HttpHeader.h"

namespace {

const char* const kOctetStream = "application/octet-stream";

// The file name with ", CR, LF and NUL percent-encoded, so it cannot end its quoted string
// or its header line.
std::string quotedSafe(const std::string& fileName)
{
    std::string out;
    for (char c : fileName) {
        // For example a"b.txt becomes a%22b.txt, and CR becomes %0D.
        if (c == '"' || c == '\r' || c == '\n' || c == '\0') {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

const HttpContentType& contentTypes()
{
    // Built once on first use and shared by all forms.
    static const HttpContentType types;
    return types;
}

}  // namespace

WebForm::WebForm()
{
    setFrontier(HttpHeader::m_boundary());
}

void WebForm::addField(const std::string& name, const std::string& value)
{
    append("--" + m_frontier + "\r\n" + "Content-Disposition: form-data; name=\"" + name + "\"" + "\r\n\r\n" + value +
           "\r\n");
}

void WebForm::addField(const std::string& name, const long long& value)
{
    addField(name, std::to_string(value));
}

void WebForm::addFile(const std::string& fileName, boost::shared_array<char> data, int len,
                      const std::string& fieldName)
{
    // The int length is widened to size_t, and the bytes are copied into the text.
    addFilePart(fileName, fieldName, kOctetStream, data.get(), static_cast<std::size_t>(len));
}

void WebForm::addFile(const std::string& fileName, std::shared_ptr<BufferView<char>> buf,
                      const std::string& fieldName)
{
    addFilePart(fileName, fieldName, kOctetStream, buf->data(), buf->length());
}

void WebForm::addFile(const std::string& fileName, const char* data, long len, const std::string& fieldName)
{
    const std::string type = contentTypes().getType(HttpContentType::extensionOf(fileName));
    addFilePart(fileName, fieldName, type, data, static_cast<std::size_t>(len));
}

void WebForm::addFileRef(const std::string& fileName, const char* data, std::size_t len, const std::string& fieldName,
                         PartType type)
{
    addFileHead(fileName, fieldName,
                type == PartType::OctetStream ? kOctetStream
                                              : contentTypes().getType(HttpContentType::extensionOf(fileName)));
    // The offset is taken after the head and before the CRLF, so the borrowed bytes land between
    // them.
    m_borrowed.push_back({m_text.size(), data, len});
    append("\r\n");
}

void WebForm::addFileHead(const std::string& fileName, const std::string& fieldName, const std::string& contentType)
{
    append("--" + m_frontier + "\r\n" + "Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" +
           quotedSafe(fileName) + "\"" + "\r\n" + "Content-Type: " + contentType + "\r\n" +
           "Content-Transfer-Encoding: binary\r\n\r\n");
}

void WebForm::addFilePart(const std::string& fileName, const std::string& fieldName, const std::string& contentType,
                          const char* data, std::size_t len)
{
    addFileHead(fileName, fieldName, contentType);
    append(data, len);
    append("\r\n");
}

void WebForm::addEnd()
{
    append("--" + m_frontier + "--\r\n");
}

const char* WebForm::getData()
{
    // The pointer stays valid only until the next append or clear.
    if (m_borrowed.empty()) return m_text.data();
    const BodyPieces body = pieces();
    // Every call joins the body again into m_joined, replacing the buffer returned before.
    m_joined.resize(static_cast<std::size_t>(body.size()));
    return body.copy(0, m_joined.data(), m_joined.size()) ? m_joined.data() : nullptr;
}

long WebForm::getLength()
{
    auto length = static_cast<long>(m_text.size());
    // E.g. 300 bytes of text and one borrowed 1000-byte file give 1300.
    for (const Borrowed& b : m_borrowed) length += static_cast<long>(b.len);
    return length;
}

BodyPieces WebForm::pieces()
{
    BodyPieces body;
    std::size_t done = 0;
    // Offsets never decrease, since each was the text size when its part was added: 250 bytes of
    // text with a file at 120 give text[0,120), the file, then text[120,250).
    for (const Borrowed& b : m_borrowed) {
        body.addText(m_text.substr(done, b.at - done));
        body.addBorrowed(b.data, b.len);
        done = b.at;
    }
    body.addText(m_text.substr(done));
    return body;
}

void WebForm::clear()
{
    // The boundary is kept.
    m_text.clear();
    m_borrowed.clear();
    m_joined.clear();
}

void WebForm::setFrontier(const std::string& b)
{
    // Parts already written keep the boundary they had.
    m_frontier = b;
}

void WebForm::append(const std::string& text)
{
    append(text.data(), text.size());
}

void WebForm::append(const char* data, std::size_t len)
{
    m_text.append(data, len);
}
