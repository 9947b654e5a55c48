#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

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

std::optional<std::int64_t> process_start_token(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return std::nullopt;
  }
  // Field 22 of /proc/PID/stat, the start time in clock ticks since boot;
  // the command name (field 2) may hold spaces and parentheses, so the
  // fields are counted from the last ')'.
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) {
    return std::nullopt;
  }
  auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(line.substr(close + 1));
  std::string field;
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
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) == 0) {
      return false;  // no such process
    }
    return std::nullopt;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (entry->d_name[0] != '.' && ::stat((fds + "/" + entry->d_name).c_str(), &st) == 0 &&
        st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

Status terminate_process(std::int64_t pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) {
    return SysError::custom(ErrorKind::InvalidInput, "not a process id: " + std::to_string(pid));
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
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
