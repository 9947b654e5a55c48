#pragma once

// Faults that end the process outright: SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT on POSIX (SIGSEGV, SIGFPE, SIGILL and SIGABRT on Windows). One
// implementation file per platform (fatal_signal_posix.cpp,
// fatal_signal_win32.cpp).

namespace platform {

// From now on a fault calls `hook` on the faulting thread, then ends the
// process by that fault as it would have ended without the hook. The hook
// runs in a signal handler: it does as little as it can, and never returns
// into the fault. The last call's `hook` is the one used.
void on_fatal_signal(void (*hook)());

// Gives the calling thread, for the rest of its life, a stack of its own for
// the hook, so that the hook still runs when the thread has overflowed its
// stack (POSIX; nothing on Windows). Idempotent per thread.
void give_thread_a_fault_stack();

}  // namespace platform
