#pragma once

// The per-platform half of end_leftovers(): tracking the children that
// Child::spawn starts (leftovers_posix.cpp, leftovers_win32.cpp).

#include "process_os.hpp"

namespace platform::detail {

// Held by spawn_process from before it starts a child until the child is
// tracked. Once the process is ending, no child starts: the thread parks.
class SpawnGate {
 public:
  SpawnGate();
  ~SpawnGate();
  SpawnGate(const SpawnGate&) = delete;
  SpawnGate& operator=(const SpawnGate&) = delete;
};

// Called by spawn_process, inside a SpawnGate, for every child it started.
void track_child(OsProcess process);
// Called once the child has ended, before it is collected (POSIX: before
// waitpid frees its id for reuse).
void untrack_child(OsProcess process);
// Ends every tracked child and waits until each is gone. Called with no
// SpawnGate held anywhere and none to come.
void end_tracked_children();

// Blocks the calling thread for good: work that would start something new
// while the process ends.
[[noreturn]] void park_forever();

}  // namespace platform::detail
