#pragma once

// Other processes, by id.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace platform {

// The id of the calling process.
std::int64_t current_pid();

// True when a process with this id exists now (it may belong to another
// user). Ids are reused by the OS: this alone never proves that a given
// program is still running.
bool process_exists(std::int64_t pid);

// A number that tells this process apart from any other that had or will
// have the same id (its start time, in the system's own units); nothing when
// there is no such process or the system does not tell. A record that keeps
// a pid keeps this beside it, so that a reused pid is recognised.
std::optional<std::int64_t> process_start_token(std::int64_t pid);

// Whether the process has the file `path` open (on Linux, through
// /proc/PID/fd): false when it has not, or does not exist; nothing when the
// system does not tell (Win32, no /proc, another user's process).
std::optional<bool> process_has_open(std::int64_t pid, const std::filesystem::path& path);

// Ends the process (on POSIX SIGTERM, then SIGCONT, so that a process
// stopped by SIGSTOP or Ctrl-Z takes it too; TerminateProcess on Win32). A
// process that no longer exists is no error.
Status terminate_process(std::int64_t pid);

}  // namespace platform
