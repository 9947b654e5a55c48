#pragma once

// The job object that holds every tracked child (leftovers_win32.cpp), for
// the watchdog (leftovers_watchdog_win32.cpp).

#include <windows.h>

namespace platform::detail {

// The job, made on first use; nullptr when it cannot be made.
HANDLE tracked_children_job();

// Ends every process in the job and waits (at most 5 s) until none is left.
void end_job(HANDLE handle);

}  // namespace platform::detail
