// Child processes on POSIX systems: posix_spawn, pipes made with O_CLOEXEC,
// waitpid.
//
// Every pipe end this file creates is close-on-exec from the moment it
// exists (pipe2), so a child started on one thread never inherits the pipe
// ends of a child started at the same time on another thread: only the three
// ends dup2'ed onto a child's standard streams survive its exec.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "group_posix.hpp"
#include "io_posix.hpp"
#include "leftovers_os.hpp"
#include "no_sigpipe_posix.hpp"
#include "platform/process.hpp"
#include "process_os.hpp"

extern char** environ;

namespace platform {

namespace {

void close_fd(std::intptr_t fd) {
  if (fd != PipeReader::kInvalid) {
    // The descriptor is released even when close reports EINTR; retrying
    // could close a descriptor another thread has just been given.
    ::close(static_cast<int>(fd));
  }
}

// Both ends of a new pipe, close-on-exec, neither of them 0, 1 or 2 (so that a
// dup2 onto a standard stream always yields a fresh, inheritable descriptor).
Status make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return SysError::last_os_error();
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i] <= 2) {
      int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        SysError err = SysError::last_os_error();
        ::close(fds[0]);
        ::close(fds[1]);
        return err;
      }
      ::close(fds[i]);
      fds[i] = moved;
    }
  }
  return ok_status();
}

bool name_matches(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

// The child's environment: this process's environment with the changes
// applied in order. This process's own environment is never modified.
Result<std::vector<std::string>> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    env.emplace_back(*p);
  }
  for (const EnvChange& change : changes) {
    if (Status valid = detail::check_env_change(change); !valid) {
      return valid.error();
    }
    std::erase_if(env, [&](const std::string& e) { return name_matches(e, change.name); });
    if (change.value) {
      env.push_back(change.name + "=" + *change.value);
    }
  }
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  ptrs.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    ptrs.push_back(s.data());
  }
  ptrs.push_back(nullptr);
  return ptrs;
}

ExitStatus status_from(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    return ExitStatus::signaled(WTERMSIG(wstatus));
  }
  return ExitStatus::exited(WEXITSTATUS(wstatus));
}

// Owns the descriptors and attributes that posix_spawn needs, and frees them
// whichever way spawning ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;
  std::vector<int> parent_ends;  // kept by this process on success
  std::vector<int> child_ends;   // closed in this process after the spawn

  ~SpawnSetup() {
    if (actions_ready) {
      posix_spawn_file_actions_destroy(&actions);
    }
    if (attr_ready) {
      posix_spawnattr_destroy(&attr);
    }
    for (int fd : child_ends) {
      ::close(fd);
    }
    for (int fd : parent_ends) {
      ::close(fd);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- pipes

void PipeReader::close() {
  close_fd(std::exchange(handle_, kInvalid));
}

Result<std::size_t> PipeReader::read(std::span<char> buf) {
  if (!is_open()) {
    return SysError::custom(ErrorKind::InvalidInput, "pipe is closed");
  }
  return detail::read_some(static_cast<int>(handle_), buf);
}

void PipeWriter::close() {
  close_fd(std::exchange(handle_, PipeReader::kInvalid));
}

Status PipeWriter::write_all(std::string_view bytes) {
  if (!is_open()) {
    return SysError::custom(ErrorKind::InvalidInput, "pipe is closed");
  }
  // A reader that is gone makes the write fail with EPIPE (BrokenPipe)
  // instead of ending this process.
  detail::NoSigpipe no_sigpipe;
  return detail::write_all(static_cast<int>(handle_), bytes);
}

// ---------------------------------------------------------------- child

namespace detail {

Result<Spawned> spawn_process(const Command& cmd) {
  if (Status valid = check_program(cmd.program); !valid) {
    return valid.error();
  }
  for (const std::string& a : cmd.args) {
    if (Status valid = check_arg(a); !valid) {
      return valid.error();
    }
  }
  auto env = child_environment(cmd.env);
  if (!env) {
    return env.error();
  }

  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
    return SysError::from_os(rc);
  }
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) {
    return SysError::from_os(rc);
  }
  setup.attr_ready = true;

  // The child starts with every signal unblocked and SIGPIPE at its default
  // action, whatever the spawning thread has blocked or this program ignores.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  // Each child leads a process group of its own, which end_leftovers() ends
  // as a whole: the child and whatever it started.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // Standard stream i of the child; for a pipe, returns this side's end.
  int parent_fd[3] = {-1, -1, -1};
  const Stdio modes[3] = {cmd.in, cmd.out, cmd.err};
  for (int target = 0; target < 3; ++target) {
    int rc = 0;
    switch (modes[target]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        int fds[2];
        if (Status made = make_pipe(fds); !made) {
          return made.error();
        }
        // fds[0] reads, fds[1] writes; the child writes to its stdout/stderr.
        int child_end = target == 0 ? fds[0] : fds[1];
        parent_fd[target] = target == 0 ? fds[1] : fds[0];
        setup.child_ends.push_back(child_end);
        setup.parent_ends.push_back(parent_fd[target]);
        rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end, target);
        break;
      }
    }
    if (rc != 0) {
      return SysError::from_os(rc);
    }
  }

  std::vector<std::string> argv_strings;
  argv_strings.reserve(cmd.args.size() + 1);
  argv_strings.push_back(cmd.program);
  argv_strings.insert(argv_strings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv = pointers_to(argv_strings);
  std::vector<char*> envp = pointers_to(env.value());

  pid_t pid = -1;
  {
    SpawnGate gate;
    // glibc's posix_spawn reports a failed exec (missing program, no execute
    // permission) as its result rather than as a child exiting with 127.
    int rc = posix_spawn(&pid, cmd.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
    if (rc != 0) {
      return SysError::from_os(rc);
    }
    track_child(pid);
  }

  Spawned spawned{pid, pid, std::nullopt, std::nullopt, std::nullopt};
  if (parent_fd[0] >= 0) {
    spawned.in.emplace(parent_fd[0]);
  }
  if (parent_fd[1] >= 0) {
    spawned.out.emplace(parent_fd[1]);
  }
  if (parent_fd[2] >= 0) {
    spawned.err.emplace(parent_fd[2]);
  }
  setup.parent_ends.clear();  // now owned by the pipe ends above
  return spawned;
}

namespace {

// Waits (blocking or not) until the process has ended without collecting
// it; then it is untracked and collected, so that its id is not free for
// reuse while it is still tracked. True once it has ended.
Result<bool> wait_ended(pid_t pid, bool block) {
  siginfo_t info{};
  const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  if (retry_eintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, options); }) < 0) {
    return SysError::last_os_error();
  }
  return info.si_pid == pid;
}

Result<ExitStatus> collect(pid_t pid) {
  untrack_child(pid);
  int wstatus = 0;
  if (retry_eintr([&] { return ::waitpid(pid, &wstatus, 0); }) < 0) {
    return SysError::last_os_error();
  }
  return status_from(wstatus);
}

}  // namespace

Result<ExitStatus> wait_process(OsProcess process) {
  const pid_t pid = static_cast<pid_t>(process);
  Result<bool> ended = wait_ended(pid, true);
  if (!ended) {
    return ended.error();
  }
  return collect(pid);
}

Result<std::optional<ExitStatus>> try_wait_process(OsProcess process) {
  const pid_t pid = static_cast<pid_t>(process);
  Result<bool> ended = wait_ended(pid, false);
  if (!ended) {
    return ended.error();
  }
  if (!ended.value()) {
    return std::optional<ExitStatus>();
  }
  Result<ExitStatus> status = collect(pid);
  if (!status) {
    return status.error();
  }
  return std::optional<ExitStatus>(status.value());
}

namespace {

// A descriptor that becomes readable once the process has ended, or -1
// where the system has none (before Linux 5.3, other systems).
int process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Blocks until `fd` is readable or `deadline` has passed.
void poll_until(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    pollfd entry{fd, POLLIN, 0};
    const long long ms = std::min<long long>(left.count(), std::numeric_limits<int>::max());
    const int rc = ::poll(&entry, 1, static_cast<int>(ms));
    if (rc > 0 || (rc < 0 && errno != EINTR)) {
      return;
    }
  }
}

}  // namespace

Result<bool> await_process(OsProcess process, std::chrono::milliseconds limit) {
  const pid_t pid = static_cast<pid_t>(process);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = process_descriptor(pid);
  if (fd >= 0) {
    poll_until(fd, deadline);
    ::close(fd);
    return wait_ended(pid, false);
  }
  // Without a process descriptor the process is looked at every millisecond.
  for (;;) {
    Result<bool> ended = wait_ended(pid, false);
    if (!ended || ended.value() || std::chrono::steady_clock::now() >= deadline) {
      return ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {

// The child and its whole group: whatever it started goes with it. An ended
// but uncollected process still holds its id, and its group's, so a signal
// cannot reach a stranger; ESRCH only means it is gone already.
Status signal_child(OsProcess process, int signal) {
  if (!signal_group(static_cast<pid_t>(process), signal) && errno != ESRCH) {
    return SysError::last_os_error();
  }
  return ok_status();
}

}  // namespace

Status terminate_child(OsProcess process) {
  return signal_child(process, SIGTERM);
}

Status kill_process(OsProcess process) {
  return signal_child(process, SIGKILL);
}

void close_process(OsProcess) {
  // A pid holds nothing open.
}

}  // namespace detail

}  // namespace platform
