#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

namespace testserver {

// How a planned failure answers a block.
enum class FailureMode { status500, wrongOffset, wrongMd5, notJson, stall, drop, offsetAsString, delay };
// How a planned failure answers a GET of /files.
enum class GetFailureMode {
    ignoreRange, status404, status500, stall, drop, wrongLength, noLength, shiftRange, blockZero, otherTotal, trickle
};

// What POST /control asked for: failures of later blocks and file downloads, extra answer
// fields and speed limits.
class FailurePlan {
public:
    // Applies a /control body; throws std::invalid_argument for an unknown mode or a wrong kind.
    void apply(const Json::Value& control);
    // The failure planned for the block with 1-based index `blockIndex` of the upload `id` whose
    // url-decoded "pathRel" is `pathRel`, counting it as used.
    std::optional<FailureMode> take(std::int64_t blockIndex, const std::string& id, const std::string& pathRel);
    // The "fields" object for the answer to the first block (null when none was asked for).
    Json::Value answerFields() const;
    // Counts one GET of /files and returns the failure planned for it, if any.
    std::optional<GetFailureMode> takeGet();
    // How long a "delay" failure holds its answer.
    std::chrono::milliseconds delay() const;
    // Request body bytes read per second; 0 means no limit.
    std::uint64_t throttle() const { return m_throttle; }
    // File bytes sent per second; 0 means no limit.
    std::uint64_t throttleGet() const { return m_throttleGet; }
    // File bytes sent per second by a "trickle" failure.
    std::uint64_t trickleRate() const { return m_trickleRate; }
    // Counts one block POST or file GET; true for every "resetEvery"-th, whose connection is
    // to be reset.
    bool takeReset();
    // Every answer closes its connection ("Connection: close"), as a server without keep-alive.
    bool closeConnections() const { return m_closeConnections; }
    void clear();

private:
    static FailureMode modeOf(const std::string& name);
    // The text of member `name`, nothing when it is absent; throws when it is not a string.
    static std::optional<std::string> textOf(const Json::Value& control, const char* name);
    static GetFailureMode getModeOf(const std::string& name);

    mutable std::mutex m_mutex;
    std::optional<FailureMode> m_mode;
    std::int64_t m_atBlock = 1;
    std::int64_t m_times = 0;
    // When set, only blocks of this id / with this decoded pathRel fail (and count).
    std::optional<std::string> m_forId;
    std::optional<std::string> m_forPathRel;
    std::int64_t m_delayMs = 0;
    Json::Value m_answerFields;
    std::atomic<std::uint64_t> m_throttle{0};
    // GETs of /files number 1, 2, ... counted from the last "failGet"; those numbered
    // m_getFrom .. m_getFrom + m_getTimes - 1 fail.
    std::optional<GetFailureMode> m_getMode;
    std::int64_t m_getCount = 0;
    std::int64_t m_getFrom = 1;
    std::int64_t m_getTimes = 0;
    std::atomic<std::uint64_t> m_throttleGet{0};
    std::atomic<std::uint64_t> m_trickleRate{1};
    std::atomic<bool> m_closeConnections{false};
    // Every m_resetEvery-th block POST or file GET counted since "resetEvery" is reset; 0: none.
    std::int64_t m_resetEvery = 0;
    std::int64_t m_resetCount = 0;
};

}  // namespace testserver
