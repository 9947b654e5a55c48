#pragma once

// Starting the watchdog (leftovers_watchdog_win32.cpp), with the parts of
// process_win32.cpp that start any child.

#include <windows.h>

#include <vector>

#include "platform/process.hpp"

namespace platform::detail {

// Starts `cmd` (its standard streams as given) outside the job of tracked
// children, with no console, and outside any job this process is in where
// that job allows it: a process that outlives this one, however this one
// ends. It inherits `handles` (each inheritable) besides its streams, and
// nothing else. Returns its process handle, which the caller closes.
Result<HANDLE> spawn_detached(const Command& cmd, const std::vector<HANDLE>& handles);

}  // namespace platform::detail
