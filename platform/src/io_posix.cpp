#include "io_posix.hpp"

#include <poll.h>
#include <unistd.h>

namespace platform::detail {
namespace {

// After a call failed: true when it failed only because `fd` was not ready
// and the caller waits, once `fd` is ready for `events` (or in error, which
// the next call reports).
bool waited_until_ready(int fd, short events, WhenNotReady not_ready) {
  if (not_ready != WhenNotReady::Wait || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    return false;
  }
  struct pollfd p {
    fd, events, 0
  };
  return retry_eintr([&] { return ::poll(&p, 1, -1); }) >= 0;
}

}  // namespace

Result<std::size_t> read_some(int fd, std::span<char> buf, WhenNotReady not_ready) {
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(fd, buf.data(), buf.size()); });
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (!waited_until_ready(fd, POLLIN, not_ready)) {
      return SysError::last_os_error();
    }
  }
}

Status write_all(int fd, std::string_view bytes, WhenNotReady not_ready) {
  while (!bytes.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (!waited_until_ready(fd, POLLOUT, not_ready)) {
      return SysError::last_os_error();
    }
  }
  return ok_status();
}

}  // namespace platform::detail
