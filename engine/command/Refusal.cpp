/*
 * Builds the refusal exception; its what() text names only the code, and the id and detail are
 * kept for their accessors.
 */
#include "engine/command/Refusal.h"

#include <utility>

namespace engine::command {

Refusal::Refusal(std::string id, int code, std::optional<std::string> detail)
    : std::runtime_error("command refused with code " + std::to_string(code))
    , m_id(std::move(id))
    , m_code(code)
    , m_detail(std::move(detail))
{
}

}  // namespace engine::command
