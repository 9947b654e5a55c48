#pragma once

// The per-platform half of on_fatal_signal() (fatal_signal_posix.cpp,
// fatal_signal_win32.cpp).

namespace platform::detail {

// Installs the handler of every fault; it calls run_fault_hook(), then ends
// the process by the fault.
void install_fault_handlers();
// Calls the hook given to on_fatal_signal(), if any. Async-signal-safe in
// itself.
void run_fault_hook();

}  // namespace platform::detail
