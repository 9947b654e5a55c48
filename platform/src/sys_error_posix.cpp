/*
 * Turns an errno value into a SysError holding a portable kind, the code itself and the system's
 * message text, so callers can branch on the kind and still report the exact cause.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/sys_error.hpp"

namespace platform {
namespace {

ErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT:
    // ENOTDIR means a parent in the path is not a directory, so nothing can exist under that name
    // either.
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EPIPE:
      return ErrorKind::BrokenPipe;
    case EAGAIN:
      return ErrorKind::WouldBlock;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorKind::InvalidInput;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    case EINTR:
      return ErrorKind::Interrupted;
    case ENOSYS:
    case ENOTSUP:
      return ErrorKind::Unsupported;
    case ENOMEM:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

std::string message_of(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  auto r = strerror_r(code, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) {
    return r;
  } else {
    // NOLINTNEXTLINE(modernize-use-nullptr): r is XSI strerror_r's int here
    return r == 0 ? std::string(buf) : "Unknown error " + std::to_string(code);
  }
}

}  // namespace

SysError SysError::from_os(int os_code) {
  return SysError(kind_of(os_code), true, os_code, message_of(os_code));
}

// Call this straight after the failing call, as any library call in between may overwrite errno.
// The value is copied into from_os before strerror_r runs.
SysError SysError::last_os_error() {
  return from_os(errno);
}

}  // namespace platform
