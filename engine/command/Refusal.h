#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace engine::command {

// A command refused at the door, before any work was made from it: the id of the item it named,
// the error code its final event carries and, for events that name one, the path or text the
// refusal is about. A command's reader throws it; the dispatcher turns it into the command's
// final event.
class Refusal : public std::runtime_error {
public:
    Refusal(std::string id, int code, std::optional<std::string> detail = std::nullopt);

    const std::string& id() const { return m_id; }
    int code() const { return m_code; }
    const std::optional<std::string>& detail() const { return m_detail; }

private:
    std::string m_id;
    int m_code;
    std::optional<std::string> m_detail;
};

}  // namespace engine::command
