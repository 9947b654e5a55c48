#pragma once

// Other processes, by id.

#include <cstdint>

#include "platform/result.hpp"

namespace platform {

// The id of the calling process.
std::int64_t current_pid();

// True when a process with this id exists now (it may belong to another
// user). Ids are reused by the OS: this alone never proves that a given
// program is still running.
bool process_exists(std::int64_t pid);

// Asks the process to end (SIGTERM on POSIX, TerminateProcess on Win32). A
// process that no longer exists is no error.
Status terminate_process(std::int64_t pid);

}  // namespace platform
