#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brannix {

// The two connections ("lanes") of one block thread with "BlockAhead": a lane starts its next
// block only while the other lane is idle or near the end of its block, so that the next
// block's request leaves before the current block's last bytes arrive and the link never waits
// for it. A lane is near its end when its remaining bytes, at the rate its block has been
// arriving, take no longer than twice its request's wait for its first byte (a round trip on a
// kept connection). At most two blocks of a block thread are in flight, the second only during
// the first one's last round trips.
class BlockHandover {
public:
    static constexpr int kLanes = 2;

    // A lane's turn for one block, from its claim to its end.
    class Turn {
    public:
        Turn(BlockHandover& handover, int lane) : m_handover(handover), m_lane(lane) { m_handover.claim(m_lane); }
        ~Turn() { m_handover.finished(m_lane); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        BlockHandover& m_handover;
        const int m_lane;
    };

    BlockHandover() = default;
    BlockHandover(const BlockHandover&) = delete;
    BlockHandover& operator=(const BlockHandover&) = delete;

    // Waits until `lane` may start a block (the other lane is idle or near its end), then
    // counts `lane` as busy with a block that has not yet had a byte.
    void claim(int lane);
    // `n` more bytes of `lane`'s block arrived and `remaining` are still missing. Called on
    // `lane`'s own thread only.
    void received(int lane, std::int64_t n, std::int64_t remaining);
    // `lane` ended its block (or found none to start): the other lane may start one.
    void finished(int lane);

private:
    using Clock = std::chrono::steady_clock;

    // What one lane's block has done so far; only the lane's own thread writes it.
    struct Pace {
        Clock::time_point asked;
        Clock::time_point firstByte;
        bool hadByte = false;
        std::int64_t bytesSinceFirst = 0;
        bool handedOver = false;
    };

    static bool nearEnd(const Pace& pace, Clock::time_point now, std::int64_t remaining);
    void release(int lane);

    std::mutex m_mt;
    std::condition_variable m_changed;
    bool m_busy[kLanes] = {false, false};
    // The lane's block is near its end: the other lane may start its next one.
    bool m_released[kLanes] = {false, false};
    Pace m_pace[kLanes];
};

}  // namespace brannix
