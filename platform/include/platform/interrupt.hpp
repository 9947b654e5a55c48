#pragma once

// Interrupts: SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT on
// POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows. One implementation file per
// platform (interrupt_posix.cpp, interrupt_win32.cpp).

namespace platform {

// From now on the first interrupt calls `cleanup` on a thread of its own and
// then ends the process as that interrupt ends it by default: by the same
// signal on POSIX (a shell shows 130 for SIGINT, 143 for SIGTERM, 129 for
// SIGHUP, 131 for SIGQUIT), with
// STATUS_CONTROL_C_EXIT on Windows. Later interrupts wait for the first to
// finish. The last call's `cleanup` is the one used.
void on_interrupt(void (*cleanup)());

}  // namespace platform
