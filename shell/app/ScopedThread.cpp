/*
 * Joins in the destructor, so the owner waits until the thread's function has finished.
 */
#include "shell/app/ScopedThread.h"

ScopedThread::~ScopedThread()
{
    if (m_thread.joinable()) m_thread.join();
}
