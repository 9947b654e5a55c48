#pragma once

// What a process must not leave behind when it ends before the work that
// owns it does (a run stopped at its first failure, an interrupt): the child
// processes it started and has not collected, and the directories its
// unfinished work still holds.
//
// Every child that Child::spawn starts is tracked from its start until it is
// collected (POSIX: each child leads a process group of its own, so whatever
// it starts goes with it; Windows: every child is in one job object that ends
// them all when this process ends, however it ends, and the watchdog's
// handle on it too).
//
// What this process cannot do once it is gone (SIGKILL, a crash) is left to
// the watchdog that watch_leftovers() starts: a small process that learns of
// every child's process group and every directory as they are made, and ends
// and removes what is left as soon as this process has ended, whatever ended
// it. It also keeps a group after its leader has been collected, for as long
// as anything is left in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

// A directory that end_leftovers() (or the watchdog, once this process has
// ended) removes for as long as this object lives; it is not removed when
// this object goes (its owner removes it first).
class LeftoverDir {
 public:
  // Creates `dir` (not its parents) and registers it in one step that
  // end_leftovers() never falls between. Like
  // std::filesystem::create_directory: nothing, with `ec` clear, when `dir`
  // exists already; nothing, with `ec` set, on any other error. Once the
  // process is ending it creates nothing and never returns.
  static std::optional<LeftoverDir> create(const std::filesystem::path& dir, std::error_code& ec);

  LeftoverDir(LeftoverDir&& other) noexcept;
  LeftoverDir& operator=(LeftoverDir&&) = delete;
  LeftoverDir(const LeftoverDir&) = delete;
  LeftoverDir& operator=(const LeftoverDir&) = delete;
  ~LeftoverDir();

 private:
  explicit LeftoverDir(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;  // 0 once moved from
};

// Starts the watchdog. Call it once, while this process runs one thread only
// (on POSIX it forks), before anything is tracked. On Windows, which has no
// fork, the watchdog is this program started once more, with no arguments
// and a private environment variable, which serve_as_watchdog() recognizes:
// a program that calls watch_leftovers() must call serve_as_watchdog() first
// thing in main, before anything else it does. The watchdog holds this
// process's standard output and error open until it is done: a reader that
// sees their end sees nothing left behind. Without it (not called, or it
// could not start), end_leftovers() does the same from inside this process,
// for the children not yet collected.
void watch_leftovers();

// In a process that watch_leftovers() started as a watchdog (Windows), does
// the watchdog's work and ends the process; in any other, returns at once,
// except in one where that private variable (HARNESS_LEFTOVERS_WATCHDOG)
// is set all the same: it writes one "error: " line to standard error and
// ends with status 101, doing nothing else.
void serve_as_watchdog();

// Ends every tracked child (with everything in its process group or job),
// waits until they are gone, then removes every registered directory; with
// the watchdog running, hands all of it to the watchdog and waits until it
// is done. From then on no child starts and no directory is created: a
// thread that tries blocks for good. For a process on its way out: call it
// once, then end the process.
void end_leftovers();

}  // namespace platform
