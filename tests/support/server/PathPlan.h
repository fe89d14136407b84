#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

namespace testserver {

// How every GET of one file is answered instead of serving it.
enum class PathFailure { status404, status204, reset };

// Which validators the file answers carry (and honour in If-Range).
enum class Validators { both, lastModified, none };

// What POST /control asked for, file by file: extra answer headers, a failure that every GET
// of that file meets, and a delay before every file answer.
class PathPlan {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Applies the members "fileHeaders", "failPath", "delayGet" and "validators" of a /control body; throws
    // std::invalid_argument for an unknown mode or a wrong kind (nothing is changed then).
    void apply(const Json::Value& control);
    // The extra answer headers for GETs of the file `name`.
    Headers headersFor(const std::string& name) const;
    std::optional<PathFailure> failureFor(const std::string& name) const;
    // How long every GET of /files waits before it is answered.
    std::chrono::milliseconds delay() const;
    Validators validators() const;
    void clear();

private:
    static PathFailure failureOf(const std::string& mode);
    static Validators validatorsOf(const std::string& mode);

    mutable std::mutex m_mutex;
    std::map<std::string, Headers> m_headers;
    std::map<std::string, PathFailure> m_failures;
    std::chrono::milliseconds m_delay{0};
    Validators m_validators = Validators::both;
};

}  // namespace testserver
