#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/threading/StageQueue.h"

// What a program reads from its command line: the port from the first argument (first match of
// port=(\d+) anywhere in it), a replacement of the default key (--key=VALUE), the allowlist of
// page origins (--allow-origin=ORIGIN, repeatable, comma-separated values allowed), the window
// of the transfers' speed floor (--stall-seconds=N, 1..86400; the last usable value counts) and
// the number of hash and transfer stages that may run at once (--max-stages=N).
class CommandLine {
public:
    CommandLine(int argc, const char* const* argv, int defaultPort);

    // True when the program got at least one argument.
    bool hasArgument() const { return m_hasArgument; }
    // The first argument with every --key= value replaced by "***", safe to log.
    const std::string& maskedArgument() const { return m_maskedArgument; }
    int port() const { return m_port; }
    // Why a port given in the first argument was not used; empty when nothing was rejected.
    const std::string& portProblem() const { return m_portProblem; }
    // The last non-empty --key= value, if any. Never log it.
    const std::optional<std::string>& key() const { return m_key; }
    const std::vector<std::string>& allowedOrigins() const { return m_allowedOrigins; }
    // The seconds over which a transfer must move at least 1 KiB/s, if given.
    const std::optional<int>& stallSeconds() const { return m_stallSeconds; }
    // Why a --stall-seconds value was not used; empty when nothing was rejected.
    const std::string& stallProblem() const { return m_stallProblem; }
    // At least 1; the default when no usable --max-stages= value was given.
    int maxStages() const { return m_maxStages; }
    // Why a --max-stages= value was not used; empty when nothing was rejected.
    const std::string& maxStagesProblem() const { return m_maxStagesProblem; }

private:
    void readPort(const std::string& argument, int defaultPort);
    void readOption(const std::string& argument);
    void addOrigins(const std::string& list);
    void readStallSeconds(const std::string& value);
    void readMaxStages(const std::string& value);
    static std::string maskKey(const std::string& argument);

    bool m_hasArgument = false;
    std::string m_maskedArgument;
    int m_port = 0;
    std::string m_portProblem;
    std::optional<std::string> m_key;
    std::vector<std::string> m_allowedOrigins;
    std::optional<int> m_stallSeconds;
    std::string m_stallProblem;
    int m_maxStages = StageQueue::kDefaultLimit;
    std::string m_maxStagesProblem;
};
