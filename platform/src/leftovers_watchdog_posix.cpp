// The watchdog on POSIX: a process forked from this one that outlives it.
//
// This process tells it, over a pipe, of every child's process group and
// every registered directory as they are made (and of each directory its
// owner has removed). The pipe's write end is held by this process alone
// (close-on-exec, closed in the watchdog), so its end of stream tells the
// watchdog that this process has ended, however it ended: then the watchdog
// ends every group it knows, waits until nothing is alive in them, removes
// every directory it knows and exits. end_leftovers() ends it the same way,
// by closing the pipe, and waits for it.
//
// A group stays known after its leader is collected, for as long as
// anything is in it: the watchdog looks every 100 ms and forgets a group
// once no process is in it (so that its id, free from then on, is never
// signalled again).
//
// The watchdog runs in a session of its own and ignores the signals of a
// terminal and of an interrupt, so that what ends this process (a closed
// terminal, Ctrl-C for its process group) does not end the watchdog too. It
// keeps this process's standard output and error open until it is done.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "group_posix.hpp"
#include "io_posix.hpp"
#include "leftovers_messages.hpp"
#include "leftovers_os.hpp"
#include "proc_posix.hpp"

namespace platform::detail {

namespace {

// How long the watchdog waits for the processes it ended to be gone.
constexpr auto kEndLimit = std::chrono::seconds(5);

// ------------------------------------------------------------- watchdog

struct Known {
  std::set<pid_t> groups;
  std::map<std::uint64_t, std::filesystem::path> dirs;
};

// Takes every whole message from the front of `pending`.
void take_messages(std::string& pending, Known& known) {
  for (const WatchMessage& m : take_watch_messages(pending)) {
    if (m.kind == kWatchGroup) {
      known.groups.insert(static_cast<pid_t>(m.number));
    } else if (m.kind == kWatchDir) {
      known.dirs[m.number] = watched_dir(m.bytes);
    } else if (m.kind == kWatchDirGone) {
      known.dirs.erase(m.number);
    }
  }
}

// Forgets the groups no process is in any more.
void forget_empty_groups(Known& known) {
  std::erase_if(known.groups, [](pid_t g) { return ::kill(-g, 0) != 0 && errno == ESRCH; });
}

// The groups among `groups` with a process in them that has not ended (a
// zombie has), read from /proc; all of them where /proc cannot tell.
std::set<pid_t> groups_alive(const std::set<pid_t>& groups) {
  std::set<pid_t> alive;
  const bool listed = each_number_in("/proc", [&](long long pid) {
    // "STATE PPID PGRP ..." after "PID (COMMAND) ".
    auto fields = stat_fields_after_command(pid);
    char state = 0;
    int ppid = 0;
    int pgrp = 0;
    if (fields && std::sscanf(fields->c_str(), " %c %d %d", &state, &ppid, &pgrp) == 3 &&
        state != 'Z' && state != 'X' && groups.count(pgrp) != 0) {
      alive.insert(pgrp);
    }
    return false;
  });
  return listed ? alive : groups;
}

void end_known(const Known& known) {
  std::set<pid_t> left = known.groups;
  const auto give_up = std::chrono::steady_clock::now() + kEndLimit;
  while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
    for (pid_t g : left) {
      (void)::kill(-g, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    left = groups_alive(left);
  }
  remove_dirs(known.dirs);
}

[[noreturn]] void watch(int fd) {
  ::setsid();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(sig, SIG_IGN);
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::close(null);
  }
  Known known;
  std::string pending;
  char buf[65536];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 100);
    if (ready > 0) {
      const ssize_t n = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
      if (n <= 0) {
        break;  // the end of the stream: this process has ended, or ends
      }
      pending.append(buf, static_cast<std::size_t>(n));
      take_messages(pending, known);
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    forget_empty_groups(known);
  }
  end_known(known);
  ::_exit(0);
}

}  // namespace

// The watchdog is forked, not started as a program.
void serve_as_watchdog_if_started_as_one() {}

void start_watchdog() {
  WatchLink& l = watch_link();
  std::lock_guard lock(l.mutex);
  if (l.watchdog) {
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return;  // no watchdog: end_leftovers() does what it can itself
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    watch(fds[0]);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  l.pipe.emplace(fds[1]);
  l.watchdog = pid;
}

void watchdog_note_child(OsProcess process) {
  send_watch_message(kWatchGroup, static_cast<std::uint64_t>(process));
}

bool watchdog_end() {
  const std::optional<WatchdogToAwait> ending = close_watch_link();
  if (!ending) {
    return false;
  }
  int status = 0;
  const pid_t reaped =
      retry_eintr([&] { return ::waitpid(static_cast<pid_t>(ending->watchdog), &status, 0); });
  return ending->listened && reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform::detail
