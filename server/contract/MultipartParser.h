#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace contract {

// One part of a multipart/form-data body; `data` points into the parsed body.
struct FormPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
    std::string_view data;
};

// Splits a multipart/form-data body into its parts, checking that the body uses the boundary
// that the Content-Type header announces.
class MultipartParser {
public:
    // Throws std::runtime_error with a short reason when `contentType` is not multipart/form-data
    // with a boundary, or `body` is not made of parts delimited by that boundary.
    MultipartParser(const std::string& contentType, std::string_view body);

    const std::vector<FormPart>& parts() const { return m_parts; }
    // The first part named `name`, or nothing.
    const FormPart* find(const std::string& name) const;

private:
    static std::string boundaryOf(const std::string& contentType);
    static FormPart partOf(std::string_view headers, std::string_view data);

    std::vector<FormPart> m_parts;
};

}  // namespace contract
