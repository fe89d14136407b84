/*
 * Joins the owned thread on destruction, or detaches it when running on that thread itself.
 */
#include "core/threading/OwnerThread.h"

OwnerThread::~OwnerThread()
{
    release();
}

void OwnerThread::release()
{
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}
