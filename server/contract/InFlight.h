#pragma once

#include <atomic>

namespace contract {

// A request counts as in flight from the end of its head until its answer was written (or its
// connection given up): one object per request, on the server's shared counter.
class InFlight {
public:
    explicit InFlight(std::atomic<int>& count) : m_count(count), m_now(++m_count) {}
    ~InFlight() { release(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // Ends the count before the answer's last bytes go out: a client that has read the whole
    // answer may send its next request at once, which must not find this one still counted.
    void release() {
        if (!m_released)
            --m_count;
        m_released = true;
    }
    // Requests in flight when this one began, itself included.
    int now() const { return m_now; }

private:
    std::atomic<int>& m_count;
    int m_now;
    bool m_released = false;
};

}  // namespace contract
