#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

namespace testserver {

// How a planned failure answers a block.
enum class FailureMode { status500, wrongOffset, wrongMd5, notJson, stall, drop, offsetAsString };

// What POST /control asked for: failures of later blocks, extra answer fields and a read speed
// limit.
class FailurePlan {
public:
    // Applies a /control body; throws std::invalid_argument for an unknown mode or a wrong kind.
    void apply(const Json::Value& control);
    // The failure planned for the block with 1-based index `blockIndex`, counting it as used.
    std::optional<FailureMode> take(std::int64_t blockIndex);
    // The "fields" object for the answer to the first block (null when none was asked for).
    Json::Value answerFields() const;
    // Request body bytes read per second; 0 means no limit.
    std::uint64_t throttle() const { return m_throttle; }
    void clear();

private:
    static FailureMode modeOf(const std::string& name);

    mutable std::mutex m_mutex;
    std::optional<FailureMode> m_mode;
    std::int64_t m_atBlock = 1;
    std::int64_t m_times = 0;
    Json::Value m_answerFields;
    std::atomic<std::uint64_t> m_throttle{0};
};

}  // namespace testserver
