/*
 * Holds a stage queue's state under one mutex: a FIFO list of waiting starts, an index from ticket
 * to list position, and the number of running stages. submit, setLimit and every Slot's release
 * call dispatch, which pops starts while slots are free and runs each one with the lock dropped.
 * Each start receives a Slot that shares this state; when that Slot goes, running drops and
 * dispatch runs again.
 */
#include "core/threading/StageQueue.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <iostream>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

struct StageQueue::State : std::enable_shared_from_this<State> {
    using Waiting = std::list<std::pair<Ticket, Start>>;

    explicit State(int n) : limit(std::max(n, 1)) {}

    // Starts waiting stages while slots are free. Only one thread at a time runs the starts, so
    // they run in arrival order; a slot freed meanwhile (even by a start that threw, on this very
    // thread) is seen by that thread's next look.
    void dispatch(std::unique_lock<std::mutex>& lock)
    {
        // A nested call, such as a slot freed on this thread by a start that threw, returns here;
        // the loop already running sees the freed slot on its next check.
        if (dispatching) return;
        dispatching = true;
        while (running < limit && !waiting.empty()) {
            Start start = std::move(waiting.front().second);
            index.erase(waiting.front().first);
            waiting.pop_front();
            // Counted before the lock drops, so running() and other threads already see the slot
            // as taken.
            ++running;
            lock.unlock();
            run(start);
            // The callable is destroyed before relocking, so whatever it captured is freed without
            // the mutex held.
            start = nullptr;
            lock.lock();
        }
        dispatching = false;
    }

    void run(const Start& start)
    {
        try {
            start(Slot(shared_from_this()));
        } catch (const std::exception& e) {
            std::cerr << "a stage did not start: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "a stage did not start" << std::endl;
        }
    }

    void release()
    {
        std::unique_lock<std::mutex> lock(mt);
        --running;
        dispatch(lock);
    }

    mutable std::mutex mt;
    int limit;
    int running = 0;
    bool dispatching = false;
    Ticket lastTicket = 0;
    Waiting waiting;
    std::unordered_map<Ticket, Waiting::iterator> index;
};

StageQueue::Slot::~Slot()
{
    release();
}

StageQueue::Slot& StageQueue::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void StageQueue::Slot::release()
{
    // m_state is moved out first, so a later release or the destructor finds it empty and the
    // place is freed only once.
    if (const std::shared_ptr<State> state = std::move(m_state)) state->release();
}

StageQueue::StageQueue(int limit) : m_state(std::make_shared<State>(limit)) {}

StageQueue::~StageQueue() = default;

void StageQueue::setLimit(int limit)
{
    std::unique_lock<std::mutex> lock(m_state->mt);
    // Clamped to at least 1, as in the constructor; dispatch then starts as many waiting stages as
    // the new limit allows.
    m_state->limit = std::max(limit, 1);
    m_state->dispatch(lock);
}

StageQueue::Ticket StageQueue::submit(Start start)
{
    std::unique_lock<std::mutex> lock(m_state->mt);
    const Ticket ticket = ++m_state->lastTicket;
    m_state->waiting.emplace_back(ticket, std::move(start));
    m_state->index.emplace(ticket, std::prev(m_state->waiting.end()));
    m_state->dispatch(lock);
    return ticket;
}

bool StageQueue::cancel(Ticket ticket)
{
    Start dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mt);
        const auto found = m_state->index.find(ticket);
        if (found == m_state->index.end()) return false;
        dropped = std::move(found->second->second);
        m_state->waiting.erase(found->second);
        m_state->index.erase(found);
    }
    // What the callable holds goes after the lock.
    return true;
}

std::size_t StageQueue::place(Ticket ticket) const
{
    std::lock_guard<std::mutex> lock(m_state->mt);
    const auto found = m_state->index.find(ticket);
    if (found == m_state->index.end()) return 0;
    // Counted from the back: a stage just queued is found at once.
    const auto behind = static_cast<std::size_t>(std::distance(found->second, m_state->waiting.end())) - 1;
    // Example: five waiting stages with this ticket third from the front gives a distance of 3 to
    // the end, so behind is 2 and the place is 5 - 2 = 3.
    return m_state->waiting.size() - behind;
}

int StageQueue::running() const
{
    std::lock_guard<std::mutex> lock(m_state->mt);
    return m_state->running;
}

std::size_t StageQueue::waiting() const
{
    std::lock_guard<std::mutex> lock(m_state->mt);
    return m_state->waiting.size();
}
