/*
 * Holds the failure schedule that /control sets, shared under one mutex by the block receiver and
 * the file server. `apply` changes only the settings whose keys the body has and leaves the others
 * as they were. `take`, `takeGet` and `takeReset` each count a request and decide whether it
 * fails, so a planned failure fires a limited number of times. `clear` puts every setting back to
 * "no failure". The throttle, trickle and close settings are atomics, so readers get them without
 * the lock.
 */
#include "tests/support/server/FailurePlan.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace testserver {

void FailurePlan::apply(const Json::Value& control) {
    if (!control.isObject())
        throw std::invalid_argument("control body is not an object");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (control.isMember("fail")) {
        // Both the mode name and the optional filters are checked before any field is assigned, so
        // an unknown mode or a non-string filter leaves the earlier "fail" plan whole.
        const FailureMode mode = modeOf(control["fail"].asString());
        std::optional<std::string> forId = textOf(control, "forId");
        std::optional<std::string> forPathRel = textOf(control, "forPathRel");
        m_mode = mode;
        // Missing keys take defaults: atBlock 1, times 1, ms 0. The "times" key is shared with
        // "failGet" below, so a body with both uses one count for both.
        m_atBlock = control.get("atBlock", 1).asInt64();
        m_times = control.get("times", 1).asInt64();
        m_forId = std::move(forId);
        m_forPathRel = std::move(forPathRel);
        m_delayMs = control.get("ms", 0).asInt64();
    }
    if (control.isMember("answerFields")) {
        if (!control["answerFields"].isObject())
            throw std::invalid_argument("answerFields is not an object");
        // The whole object replaces the previous one; fields are not merged.
        m_answerFields = control["answerFields"];
    }
    if (control.isMember("throttle"))
        m_throttle = control["throttle"].asUInt64();
    if (control.isMember("failGet")) {
        m_getMode = getModeOf(control["failGet"].asString());
        // Restarting the count makes "atRequest" count from the next GET after this body; e.g.
        // atRequest 2, times 3 fails GETs 2, 3 and 4.
        m_getCount = 0;
        m_getFrom = control.get("atRequest", 1).asInt64();
        m_getTimes = control.get("times", 1).asInt64();
        // A rate of 0 is raised to 1, so a trickle always sends at least one byte per second.
        m_trickleRate = std::max<std::uint64_t>(1, control.get("rate", 1).asUInt64());
    }
    if (control.isMember("throttleGet"))
        m_throttleGet = control["throttleGet"].asUInt64();
    if (control.isMember("resetEvery")) {
        if (!control["resetEvery"].isUInt())
            throw std::invalid_argument("resetEvery is not a count");
        m_resetEvery = control["resetEvery"].asUInt();
        // The count restarts, so the first reset comes on the resetEvery-th request after this
        // body.
        m_resetCount = 0;
    }
    if (control.isMember("closeConnections")) {
        if (!control["closeConnections"].isBool())
            throw std::invalid_argument("closeConnections is not a boolean");
        m_closeConnections = control["closeConnections"].asBool();
    }
}

std::optional<FailureMode> FailurePlan::take(std::int64_t blockIndex, const std::string& id,
                                             const std::string& pathRel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A request must pass every test to fail: a block of another id or pathRel neither fails nor
    // uses up a time. With atBlock 3 and times 2, the first two tries of block 3 fail and the
    // third passes. `clear` sets m_times to 0, so nothing fires after it.
    if (!m_mode || m_times <= 0 || blockIndex != m_atBlock || (m_forId && *m_forId != id) ||
        (m_forPathRel && *m_forPathRel != pathRel))
        return std::nullopt;
    // Counted only on a match, so the failure lasts exactly "times" matching blocks.
    --m_times;
    return m_mode;
}

bool FailurePlan::takeReset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With resetEvery 3, the 3rd, 6th, 9th… calls return true. When resetEvery is 0 the && stops
    // before the increment, so nothing is counted.
    return m_resetEvery > 0 && ++m_resetCount % m_resetEvery == 0;
}

std::optional<GetFailureMode> FailurePlan::takeGet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every GET is counted, even with no mode set or after the failing window, so the numbers keep
    // in step with the GETs since the last "failGet".
    const std::int64_t number = ++m_getCount;
    if (!m_getMode || number < m_getFrom || number >= m_getFrom + m_getTimes)
        return std::nullopt;
    return m_getMode;
}

std::chrono::milliseconds FailurePlan::delay() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock, because m_delayMs is a plain field that `apply` may change.
    return std::chrono::milliseconds(m_delayMs);
}

Json::Value FailurePlan::answerFields() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can use it after the lock is released.
    return m_answerFields;
}

void FailurePlan::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode.reset();
    m_atBlock = 1;
    // Setting times to 0 disarms the block failure, even though atBlock goes back to its default
    // of 1.
    m_times = 0;
    m_forId.reset();
    m_forPathRel.reset();
    m_delayMs = 0;
    m_answerFields = Json::Value();
    m_throttle = 0;
    m_getMode.reset();
    m_getCount = 0;
    m_getFrom = 1;
    // Likewise, a getTimes of 0 makes the failing window empty whatever getCount is.
    m_getTimes = 0;
    m_throttleGet = 0;
    m_trickleRate = 1;
    m_closeConnections = false;
    m_resetEvery = 0;
    m_resetCount = 0;
}

FailureMode FailurePlan::modeOf(const std::string& name) {
    // The table is built once, on first use. Names must match exactly, case included.
    static const std::map<std::string, FailureMode> modes{
        {"status500", FailureMode::status500}, {"wrongOffset", FailureMode::wrongOffset},
        {"wrongMd5", FailureMode::wrongMd5},   {"notJson", FailureMode::notJson},
        {"stall", FailureMode::stall},         {"drop", FailureMode::drop},
        {"offsetAsString", FailureMode::offsetAsString}, {"delay", FailureMode::delay}};
    const auto mode = modes.find(name);
    if (mode == modes.end())
        throw std::invalid_argument("unknown failure mode " + name);
    return mode->second;
}

std::optional<std::string> FailurePlan::textOf(const Json::Value& control, const char* name) {
    // An absent key means no filter; a key present with a non-string value is an error, not a
    // silent absence.
    if (!control.isMember(name))
        return std::nullopt;
    if (!control[name].isString())
        throw std::invalid_argument(std::string(name) + " is not a string");
    return control[name].asString();
}

GetFailureMode FailurePlan::getModeOf(const std::string& name) {
    // A separate table from modeOf, because GET failures have their own modes; "status500",
    // "stall" and "drop" exist in both.
    static const std::map<std::string, GetFailureMode> modes{
        {"ignoreRange", GetFailureMode::ignoreRange}, {"status404", GetFailureMode::status404},
        {"status500", GetFailureMode::status500},     {"stall", GetFailureMode::stall},
        {"drop", GetFailureMode::drop},               {"wrongLength", GetFailureMode::wrongLength},
        {"noLength", GetFailureMode::noLength},       {"shiftRange", GetFailureMode::shiftRange},
        {"blockZero", GetFailureMode::blockZero},     {"otherTotal", GetFailureMode::otherTotal},
        {"trickle", GetFailureMode::trickle}};
    const auto mode = modes.find(name);
    if (mode == modes.end())
        throw std::invalid_argument("unknown GET failure mode " + name);
    return mode->second;
}

}  // namespace testserver
