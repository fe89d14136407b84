#include "core/threading/event_item.h"

event_item::event_item(EventHandle hand, int id) : m_hand(hand), m_id(id) {}

void event_item::set()
{
    SetEvent(m_hand);
}

void event_item::reset()
{
    ResetEvent(m_hand);
}
