// Tracked children on POSIX: each leads its own process group (spawn_process
// sets it), which is ended as a whole with SIGKILL. The watchdog, when it
// runs, is told of each group too (and keeps it beyond its leader).
//
// A child stays tracked until it has ended and before it is collected
// (wait_process untracks it between waitid(WNOWAIT) and waitpid): while it
// is tracked its id, and the group id equal to it, cannot belong to anyone
// else, so ending it never reaches a stranger.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <mutex>
#include <set>

#include "group_posix.hpp"
#include "io_posix.hpp"
#include "leftovers_os.hpp"

namespace platform::detail {

namespace {

struct Tracked {
  std::mutex mutex;
  std::set<pid_t> children;
};

Tracked& tracked() {
  static Tracked* t = new Tracked;  // used until the process ends
  return *t;
}

}  // namespace

void track_child(OsProcess process) {
  Tracked& t = tracked();
  std::lock_guard lock(t.mutex);
  t.children.insert(static_cast<pid_t>(process));
  watchdog_note_child(process);
}

void untrack_child(OsProcess process) {
  Tracked& t = tracked();
  std::lock_guard lock(t.mutex);
  t.children.erase(static_cast<pid_t>(process));
}

void end_tracked_children() {
  std::set<pid_t> ended;
  {
    Tracked& t = tracked();
    std::lock_guard lock(t.mutex);
    for (pid_t pid : t.children) {
      (void)signal_group(pid, SIGKILL);
    }
    ended = t.children;
  }
  // Gone once it is a zombie; collecting it stays with its owner. ECHILD:
  // its owner has collected it meanwhile.
  for (pid_t pid : ended) {
    siginfo_t info{};
    (void)retry_eintr(
        [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
  }
}

}  // namespace platform::detail
