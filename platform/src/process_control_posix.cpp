/*
 * Looks up and signals processes by bare id, through kill() and /proc, keeping no state between
 * calls. Every function that takes an id first rejects one that is not positive or does not
 * survive the cast to pid_t, since kill() reads 0 and negative values as process groups.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "platform/process_control.hpp"
#include "proc_posix.hpp"

namespace platform {

std::int64_t current_pid() {
  return static_cast<std::int64_t>(::getpid());
}

bool process_exists(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return false;
  }
  // Signal 0 delivers nothing and only checks the target; EPERM means it exists but may not be
  // signalled. An ended process not yet reaped still counts.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::int64_t> process_start_token(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return std::nullopt;
  }
  // Field 22 of /proc/PID/stat, the start time in clock ticks since boot.
  auto after_command = detail::stat_fields_after_command(pid);
  if (!after_command) {
    return std::nullopt;
  }
  std::istringstream fields(*after_command);
  std::string field;
  // The text starts at field 3, so this skips 19 fields (3 to 21) and leaves field 22 next.
  for (int n = 3; n < 22 && fields >> field; ++n) {
  }
  long long start = 0;
  if (!(fields >> start) || start <= 0) {
    return std::nullopt;
  }
  return start;
}

std::optional<bool> process_has_open(std::int64_t pid, const std::filesystem::path& path) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return false;
  }
  struct stat target {};
  if (::lstat(path.c_str(), &target) != 0) {
    return std::nullopt;
  }
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  bool found = false;
  const bool listed = detail::each_number_in(fds, [&](long long fd) {
    struct stat st {};
    // stat() follows the descriptor's link to the open file itself, so device and inode match even
    // under another name.
    found = ::stat((fds + "/" + std::to_string(fd)).c_str(), &st) == 0 &&
            st.st_dev == target.st_dev && st.st_ino == target.st_ino;
    return found;
  });
  if (!listed) {
    // A missing directory proves the process is gone only if /proc itself is readable; otherwise
    // the answer is unknown.
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) == 0) {
      return false;  // no such process
    }
    return std::nullopt;
  }
  return found;
}

Status terminate_process(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return SysError::custom(ErrorKind::InvalidInput, "not a process id: " + std::to_string(pid));
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    // A process already gone counts as success.
    return errno == ESRCH ? ok_status() : Status(SysError::last_os_error());
  }
  // A stopped process keeps SIGTERM pending until it runs again: continued,
  // it takes it now.
  if (::kill(static_cast<pid_t>(pid), SIGCONT) != 0 && errno != ESRCH) {
    return SysError::last_os_error();
  }
  return ok_status();
}

}  // namespace platform
