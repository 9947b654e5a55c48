#pragma once

// The per-platform half of end_leftovers(): tracking the children that
// Child::spawn starts (leftovers_posix.cpp, leftovers_win32.cpp).

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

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

// Removes each directory (by id) with everything in it; while the threads
// that worked in them may still be at it, until a sweep that found nothing
// left is confirmed by one more after a short pause. Errors are ignored.
void remove_dirs(const std::map<std::uint64_t, std::filesystem::path>& dirs);

// The watchdog (leftovers_watchdog_posix.cpp: a fork of this process;
// leftovers_watchdog_win32.cpp: this program started once more): started by
// watch_leftovers(), told of each child and directory as they come and go.
// Each call does nothing when no watchdog runs.
void start_watchdog();
// In a process started as the watchdog (Windows), does the watchdog's work
// and ends the process; else returns at once.
void serve_as_watchdog_if_started_as_one();
void watchdog_note_child(OsProcess process);
void watchdog_note_dir(std::uint64_t id, const std::filesystem::path& dir);
void watchdog_forget_dir(std::uint64_t id);
// Hands the end to the watchdog: it ends every group it knows, waits until
// they are gone, removes every directory it knows, and exits. True once it
// has; false when none runs (or it died), and the caller does it itself.
bool watchdog_end();

// Blocks the calling thread for good: work that would start something new
// while the process ends.
[[noreturn]] void park_forever();

}  // namespace platform::detail
