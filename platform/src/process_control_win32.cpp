#include <windows.h>

#include <string>

#include "platform/process_control.hpp"

namespace platform {

namespace {

bool valid_pid(std::int64_t pid) {
  return pid > 0 && pid <= static_cast<std::int64_t>(MAXDWORD);
}

}  // namespace

std::int64_t current_pid() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool process_exists(std::int64_t pid) {
  if (!valid_pid(pid)) {
    return false;
  }
  HANDLE h =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) {
    // Someone else's process exists but may not be opened; an unknown id
    // fails with ERROR_INVALID_PARAMETER.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  // An ended process whose handle someone still holds keeps its id: it
  // exists only while it has not ended.
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

std::optional<std::int64_t> process_start_token(std::int64_t pid) {
  if (!valid_pid(pid)) {
    return std::nullopt;
  }
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) {
    return std::nullopt;
  }
  FILETIME created{}, exited{}, kernel{}, user{};
  bool got = GetProcessTimes(h, &created, &exited, &kernel, &user) != 0;
  CloseHandle(h);
  if (!got) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                   created.dwLowDateTime);
}

std::optional<bool> process_has_open(std::int64_t, const std::filesystem::path&) {
  return std::nullopt;  // not told without walking every handle of the system
}

Status terminate_process(std::int64_t pid) {
  if (!valid_pid(pid)) {
    return SysError::custom(ErrorKind::InvalidInput, "not a process id: " + std::to_string(pid));
  }
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) {
    if (GetLastError() == ERROR_INVALID_PARAMETER) {
      return ok_status();  // no such process
    }
    return SysError::last_os_error();
  }
  Status result = ok_status();
  if (!TerminateProcess(h, 1)) {
    SysError err = SysError::last_os_error();
    // Terminating a process that has just ended fails with access denied.
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
      result = err;
    }
  }
  CloseHandle(h);
  return result;
}

}  // namespace platform
