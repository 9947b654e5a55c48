#pragma once

// The process group each child leads (spawn_process sets it up). Private to
// platform/src.

#include <signal.h>
#include <sys/types.h>

namespace platform::detail {

// Sends `sig` to everything in the group `leader` leads, then to the leader
// itself (in case it has left its group). Only while `leader` is not yet
// collected is the group certain to be its own. False when the leader could
// not be signalled (errno tells why).
inline bool signal_group(pid_t leader, int sig) {
  (void)::kill(-leader, sig);
  return ::kill(leader, sig) == 0;
}

}  // namespace platform::detail
