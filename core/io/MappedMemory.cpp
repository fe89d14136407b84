/*
 * Installs a SIGBUS handler once per process. While a copy runs, a thread-local pointer points at
 * that copy's jump buffer, so a fault jumps back and the copy returns false.
 */
#include "core/io/MappedMemory.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace Vantor {
namespace IO {

namespace {

thread_local sigjmp_buf* t_recovery = nullptr;
struct sigaction g_previousHandler {};

void onBusError(int, siginfo_t*, void*)
{
    if (t_recovery != nullptr) siglongjmp(*t_recovery, 1);
    // Not a guarded copy: put the previous handler back; the faulting access repeats and gets it.
    ::sigaction(SIGBUS, &g_previousHandler, nullptr);
}

void installHandlerOnce()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        // SA_NODEFER leaves SIGBUS unblocked while the handler runs.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousHandler);
    });
}

}  // namespace

bool MappedMemory::copy(void* dst, const void* src, std::size_t n)
{
    installHandlerOnce();
    sigjmp_buf recovery;
    // Returns nonzero only when the handler jumps back, and the signal mask saved here is restored
    // then.
    if (sigsetjmp(recovery, 1) != 0) {
        t_recovery = nullptr;
        return false;
    }
    t_recovery = &recovery;
    // The fences keep the compiler from moving the copy outside the span in which the recovery
    // pointer is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_recovery = nullptr;
    return true;
}

}  // namespace IO
}  // namespace Vantor
