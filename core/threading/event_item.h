#pragma once

#include "core/threading/Event.h"

// One numbered slot of an event_group: the job running on it calls set() when it finishes.
// The group owns the event.
class event_item {
public:
    event_item(EventHandle hand, int id);

    int id() const { return m_id; }
    EventHandle handle() const { return m_hand; }
    void set();
    void reset();

private:
    EventHandle m_hand;
    int m_id;
};
