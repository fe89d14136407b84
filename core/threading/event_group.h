#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include <boost/signals2/signal.hpp>

#include "core/threading/Event.h"
#include "core/threading/event_item.h"

// A pool of numbered slots for jobs on other threads. A slot is free (event reset, in the free
// list), busy (taken by getFree, event reset) or finished (event set by its job). The owner
// thread recycles finished slots with wait_any / wait_all; the group owns the slots' events.
class event_group {
public:
    event_group() = default;
    event_group(const event_group&) = delete;
    event_group& operator=(const event_group&) = delete;

    // Raised when a finished slot has been freed and a new job may start.
    boost::signals2::signal<void()> entNext;

    // Replaces all slots by `v` free ones with reset manual-reset events, ids 0 to v-1.
    // No job may be running: the old events are destroyed.
    void createHandles(int v);
    // Makes `count` slots (at least) and marks `count` of them finished, so that the first
    // `count` waits succeed at once.
    void initEvents(int count);
    // Takes the oldest free slot; throws std::length_error when every slot is taken.
    std::shared_ptr<event_item> getFree();
    // Resets the slot's event and appends it to the free list.
    void free(int id);
    bool all_free() const;
    // Waits up to `tm` ms for a finished slot; frees it and emits entNext. A time-out does nothing.
    void wait_any(std::uint32_t tm);
    // Frees finished slots, each wait up to `tm` ms, until every slot is free.
    void wait_all(std::uint32_t tm);

private:
    // The index of a finished slot, or -1 when none finished within `tm` ms.
    int waitFinished(std::uint32_t tm) const;

    int m_count = 0;
    // The slots' events by id; destroying the array destroys the events.
    std::shared_ptr<EventHandle[]> m_handles;
    std::unordered_map<int, std::shared_ptr<event_item>> m_mapEnt;
    std::list<std::shared_ptr<event_item>> m_entFree;
};
