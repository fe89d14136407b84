#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Admits at most a fixed number of stages (a hash, a transfer) at once; further stages wait in
// arrival order and start, one by one, as running stages end. A waiting stage holds no thread:
// it is a callable kept until a slot frees. Thousands of commands thus make a long queue, not
// thousands of threads.
class StageQueue {
    struct State;

public:
    static constexpr int kDefaultLimit = 8;

    // A running stage's place. The place frees when the Slot goes (or on release()), whatever
    // ended the stage; the next waiting stage then starts on the thread that freed it.
    class Slot {
    public:
        Slot() = default;
        ~Slot();
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void release();
        bool held() const { return m_state != nullptr; }

    private:
        friend struct StageQueue::State;
        explicit Slot(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::shared_ptr<State> m_state;
    };

    // Starts a stage that got its slot; it keeps the slot for as long as the stage runs. Called
    // on the thread that submitted it or on one that freed a slot, so it should do no more than
    // start the stage's own thread. It must not throw: what it throws is logged and its slot
    // freed.
    using Start = std::function<void(Slot)>;
    // Names a submitted stage; 0 names none.
    using Ticket = std::uint64_t;

    explicit StageQueue(int limit = kDefaultLimit);
    ~StageQueue();
    StageQueue(const StageQueue&) = delete;
    StageQueue& operator=(const StageQueue&) = delete;

    // At most `limit` (at least 1) stages at once; a higher limit starts waiting stages at once.
    void setLimit(int limit);

    // Queues `start` behind every waiting stage; it runs before submit returns when a slot is
    // free and nothing waits.
    Ticket submit(Start start);
    // Takes a waiting stage out of the queue: true when it was still waiting (it will never
    // start); false when it has started or is unknown.
    bool cancel(Ticket ticket);
    // The place of a waiting stage (1: the next to start); 0 when it is not waiting.
    std::size_t place(Ticket ticket) const;

    // Stages holding a slot, and stages waiting for one.
    int running() const;
    std::size_t waiting() const;

private:
    // Shared with every slot, so a stage that outlives the queue object still frees its place.
    std::shared_ptr<State> m_state;
};
