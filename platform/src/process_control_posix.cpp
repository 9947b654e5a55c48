#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_control.hpp"

namespace platform {

std::int64_t current_pid() {
  return static_cast<std::int64_t>(::getpid());
}

bool process_exists(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Status terminate_process(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return SysError::custom(ErrorKind::InvalidInput, "not a process id: " + std::to_string(pid));
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0 && errno != ESRCH) {
    return SysError::last_os_error();
  }
  return ok_status();
}

}  // namespace platform
