#pragma once

#include <exception>

// The last guard of a thread: an exception that leaves a thread's function ends the process
// (std::terminate), so the holders of threads run every body through ThreadBody::run. An exception
// that gets this far is logged and ends that body only. Owners still catch their own failures
// first and turn them into their events; this guard only keeps a missed one from killing every
// other transfer.
class ThreadBody {
public:
    template <typename Body>
    static void run(const char* thread, Body& body) noexcept
    {
        try {
            body();
        } catch (...) {
            logEscaped(thread, std::current_exception());
        }
    }

private:
    static void logEscaped(const char* thread, const std::exception_ptr& error) noexcept;
};
