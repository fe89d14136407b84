#pragma once

#include <map>
#include <string>

// An ordered list of request headers (byte-wise name order), starting with the defaults of a
// multipart upload: "Accept: */*" and the multipart Content-Type with the process boundary.
class HttpHeader {
public:
    HttpHeader();
    virtual ~HttpHeader() = default;

    // The multipart boundary of the whole process: 27 dashes and 13 hex digits of a fresh GUID,
    // made once on first use.
    static const std::string& m_boundary();

    // Stores or replaces the header. An empty value stores nothing; a name that is not an HTTP
    // token or a value holding CR, LF or NUL is refused with one line on standard error.
    void addParam(const std::string& name, const std::string& value);
    void addParam(const std::string& name, long long value);
    void delParam(const std::string& name);
    void setCookie(const std::string& value);
    // "Range: bytes=first-last"
    void setRange(long long first, long long last);
    void setContentLength(long len);

    const std::map<std::string, std::string>& getParams() const { return m_params; }
    // Every entry as "name: value\r\n", in name order.
    std::string toString() const;

private:
    std::string m_contentType = "multipart/form-data";
    std::map<std::string, std::string> m_params;
};
