#pragma once

// The operating-system primitives behind Child, one implementation per
// platform (process_posix.cpp, process_win32.cpp). process.cpp keeps the
// child's life cycle (status cache, pipe slots, release) on top of these.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace platform::detail {

// A process handle as the system knows it: the process id on POSIX, the
// process HANDLE on Windows.
using OsProcess = std::intptr_t;

// A process just started, with this side's ends of its piped streams.
struct Spawned {
  OsProcess process;
  std::int64_t id;
  std::optional<PipeWriter> in;
  std::optional<PipeReader> out;
  std::optional<PipeReader> err;
};

// Checks of a command shared by the platforms: InvalidInput errors for an
// empty program path and for nul bytes or '=' where the system cannot take
// them.
Status check_program(const std::string& program);
Status check_arg(const std::string& arg);
Status check_env_change(const EnvChange& change);

Result<Spawned> spawn_process(const Command& cmd);
// Blocks until the process ends and collects its status (reaps it on POSIX).
Result<ExitStatus> wait_process(OsProcess process);
// The status once the process has ended, else nothing; does not block.
Result<std::optional<ExitStatus>> try_wait_process(OsProcess process);
// Waits at most `limit` for the process to end, without collecting it: true
// once it has ended (it, and on POSIX its process group, stay its own).
Result<bool> await_process(OsProcess process, std::chrono::milliseconds limit);
// Waits at most `limit` for the process to end: its status (collected as by
// try_wait_process) once it has, else nothing. Shared (process.cpp).
Result<std::optional<ExitStatus>> wait_process_for(OsProcess process,
                                                   std::chrono::milliseconds limit);
// Asks a process not yet collected to end: SIGTERM on POSIX (to the process
// group it leads too), which it may catch or ignore; TerminateProcess on
// Windows. One that ended meanwhile is no error.
Status terminate_child(OsProcess process);
// Ends a process not yet collected (on POSIX with everything in the process
// group it leads, also once it has ended itself); one that ended meanwhile
// is no error.
Status kill_process(OsProcess process);
// Gives up the handle; the process keeps running. Called once per process.
void close_process(OsProcess process);

}  // namespace platform::detail
