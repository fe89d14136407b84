#include "core/threading/event_group.h"

#include <stdexcept>

namespace {

// `count` new manual-reset events, not signalled, destroyed with the array.
std::shared_ptr<EventHandle[]> createEvents(int count)
{
    std::shared_ptr<EventHandle[]> handles(new EventHandle[count](), [count](EventHandle* events) {
        for (int i = 0; i < count; ++i) {
            DestroyEvent(events[i]);
        }
        delete[] events;
    });
    for (int i = 0; i < count; ++i) {
        handles[i] = CreateEvent(true, false);
    }
    return handles;
}

}  // namespace

void event_group::createHandles(int v)
{
    m_entFree.clear();
    m_mapEnt.clear();
    m_handles = createEvents(v);
    m_count = v;
    for (int id = 0; id < v; ++id) {
        auto item = std::make_shared<event_item>(m_handles[id], id);
        m_mapEnt.emplace(id, item);
        m_entFree.push_back(item);
    }
}

void event_group::initEvents(int count)
{
    if (m_count < count) {
        createHandles(count);
    }
    for (int i = 0; i < count; ++i) {
        getFree()->set();
    }
}

std::shared_ptr<event_item> event_group::getFree()
{
    if (m_entFree.empty()) throw std::length_error("event_group: no free slot");
    std::shared_ptr<event_item> item = m_entFree.front();
    m_entFree.pop_front();
    return item;
}

void event_group::free(int id)
{
    const std::shared_ptr<event_item>& item = m_mapEnt.at(id);
    item->reset();
    m_entFree.push_back(item);
}

bool event_group::all_free() const
{
    return static_cast<int>(m_entFree.size()) == m_count;
}

void event_group::wait_any(std::uint32_t tm)
{
    const int id = waitFinished(tm);
    if (id < 0) {
        return;
    }
    free(id);
    entNext();
}

void event_group::wait_all(std::uint32_t tm)
{
    while (!all_free()) {
        const int id = waitFinished(tm);
        if (id >= 0) {
            free(id);
        }
    }
}

int event_group::waitFinished(std::uint32_t tm) const
{
    int index = -1;
    WaitForMultipleEvents(m_handles.get(), m_count, false, tm, index);
    return index;
}
