/*
 * Writes an exception that escaped a thread body to standard error, rethrowing it to reach a
 * std::exception's message; the outer try keeps a failing write from escaping the noexcept
 * function.
 */
#include "core/threading/ThreadBody.h"

#include <iostream>

void ThreadBody::logEscaped(const char* thread, const std::exception_ptr& error) noexcept
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cerr << thread << " ended by an exception: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << thread << " ended by an unknown exception" << std::endl;
        }
    } catch (...) {
        // Logging itself failed: the thread ends all the same.
    }
}
