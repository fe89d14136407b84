#pragma once

#include <atomic>
#include <memory>

namespace engine {

// How a job is being stopped: the stop flag its transfers read (shared with its children and
// their requests), whether the page asked for the stop, and whether the stop ends with its event
// ("tip"). Safe from any thread.
class StopState {
public:
    StopState() : m_flag(std::make_shared<std::atomic_bool>(false)) {}

    // A new stage: not stopped, no stop asked, the stop event on.
    void reset();
    // The page asks for the stop; with `tip` false the stage ends without an event.
    void request(bool tip);
    // The job stops on its own (a failure that ends its other transfers too).
    void halt() { *m_flag = true; }
    // A new page took the job over: a stop it asked for ends with its event after all.
    void tellNewOwner();

    bool stopped() const { return m_flag->load(); }
    bool manual() const { return m_manual.load(); }
    bool tip() const { return m_tip.load(); }
    // The flag the transfers read.
    const std::shared_ptr<std::atomic_bool>& flag() const { return m_flag; }
    // From now on the flag is `flag`, shared with an owner that stops this job with others; only
    // before the job starts.
    void share(std::shared_ptr<std::atomic_bool> flag) { m_flag = std::move(flag); }

private:
    std::shared_ptr<std::atomic_bool> m_flag;
    std::atomic<bool> m_manual{false};
    std::atomic<bool> m_tip{true};
};

}  // namespace engine
