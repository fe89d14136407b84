#pragma once

namespace Vantor {
namespace System {

// An error flag and a 16-bit error code, carried by readers that report failures as values.
class ErrorBase {
public:
    virtual ~ErrorBase() = default;

    bool Error() const { return m_error; }
    unsigned short ErrorCode() const { return m_errorCode; }
    void SetErrorCode(const unsigned short& code)
    {
        m_errorCode = code;
        m_error = true;
    }

protected:
    bool m_error = false;
    unsigned short m_errorCode = 0;
};

}  // namespace System
}  // namespace Vantor
