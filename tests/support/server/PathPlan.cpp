/*
 * Holds the per-file behaviour that POST /control sets for the test server and that the file
 * answers read back. apply works in two phases: it first turns each member of the body into local
 * maps and optionals, throwing before anything stored is touched, then takes the mutex and merges
 * them into the stored state. Each getter locks the same mutex and returns a copy, so callers use
 * the result after the lock is released. clear puts every field back to its starting value,
 * including validators to both.
 */
#include "tests/support/server/PathPlan.h"

#include <stdexcept>

namespace testserver {

namespace {

// Only called after isMember has found the member, so a present value of another kind, such as a
// string or an array, is what throws here.
const Json::Value& objectMember(const Json::Value& control, const char* name) {
    const Json::Value& member = control[name];
    if (!member.isObject())
        throw std::invalid_argument(std::string(name) + " is not an object");
    return member;
}

}  // namespace

void PathPlan::apply(const Json::Value& control) {
    std::map<std::string, Headers> headers;
    if (control.isMember("fileHeaders")) {
        const Json::Value& files = objectMember(control, "fileHeaders");
        for (const std::string& name : files.getMemberNames()) {
            const Json::Value& fields = files[name];
            if (!fields.isObject())
                throw std::invalid_argument("the headers of " + name + " are not an object");
            // operator[] creates the entry even for an empty object, so
            // {"fileHeaders":{"a.bin":{}}} later replaces the headers of a.bin with an empty list.
            Headers& list = headers[name];
            for (const std::string& field : fields.getMemberNames())
                list.emplace_back(field, fields[field].asString());
        }
    }
    std::map<std::string, std::optional<PathFailure>> failures;
    if (control.isMember("failPath")) {
        const Json::Value& files = objectMember(control, "failPath");
        for (const std::string& name : files.getMemberNames())
            failures[name] = files[name].isNull() ? std::nullopt : std::optional(failureOf(files[name].asString()));
    }
    const auto delay = control.isMember("delayGet") ? std::optional(std::chrono::milliseconds(control["delayGet"].asUInt()))
                                                    : std::nullopt;
    const auto validators = control.isMember("validators") ? std::optional(validatorsOf(control["validators"].asString()))
                                                           : std::nullopt;
    // Everything that can throw has already run, so the stored state below changes only as a
    // whole.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (validators)
        m_validators = *validators;
    // A file named in fileHeaders has its whole list replaced; files not named keep what earlier
    // calls set.
    for (auto& [name, list] : headers)
        m_headers[name] = std::move(list);
    // failPath entries merge the same way: a set mode overwrites, a null erases, and unnamed files
    // keep their failure.
    for (const auto& [name, failure] : failures) {
        if (failure)
            m_failures[name] = *failure;
        else
            m_failures.erase(name);
    }
    if (delay)
        m_delay = *delay;
}

PathPlan::Headers PathPlan::headersFor(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_headers.find(name);
    return found == m_headers.end() ? Headers() : found->second;
}

std::optional<PathFailure> PathPlan::failureFor(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_failures.find(name);
    return found == m_failures.end() ? std::nullopt : std::optional(found->second);
}

std::chrono::milliseconds PathPlan::delay() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delay;
}

void PathPlan::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headers.clear();
    m_failures.clear();
    m_delay = std::chrono::milliseconds(0);
    m_validators = Validators::both;
}

Validators PathPlan::validators() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_validators;
}

Validators PathPlan::validatorsOf(const std::string& mode) {
    if (mode == "both")
        return Validators::both;
    if (mode == "lastModified")
        return Validators::lastModified;
    if (mode == "none")
        return Validators::none;
    throw std::invalid_argument("unknown validators mode: " + mode);
}

PathFailure PathPlan::failureOf(const std::string& mode) {
    if (mode == "status404")
        return PathFailure::status404;
    if (mode == "status204")
        return PathFailure::status204;
    if (mode == "reset")
        return PathFailure::reset;
    throw std::invalid_argument("unknown failPath mode: " + mode);
}

}  // namespace testserver
