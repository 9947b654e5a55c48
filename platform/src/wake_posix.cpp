/*
 * Wakes a waiting process through a FIFO named "wake" in a directory both sides know. The listener
 * arms it, waits in poll and drains it; a ringer opens the same path, writes one byte and closes.
 * The bytes carry no meaning, so many rings may merge into one wake-up.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "io_posix.hpp"
#include "no_sigpipe_posix.hpp"
#include "platform/wake.hpp"
#include "private_entry_posix.hpp"

namespace platform {
namespace {

std::filesystem::path fifo_path(const std::filesystem::path& dir) {
  return dir / "wake";
}

}  // namespace

Result<WakeListener> WakeListener::arm(const std::filesystem::path& dir) {
  auto path = fifo_path(dir);
  // EEXIST is accepted so that a FIFO left by an earlier listener is used again.
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    return SysError::last_os_error().with_context(path.string());
  }
  WakeListener listener;
  // The read end must come first: opening a FIFO for writing with O_NONBLOCK fails with ENXIO
  // while it has no reader. If the second open fails, the listener's destructor closes this end.
  auto rd = detail::open_private(path, O_RDONLY | O_NONBLOCK, S_IFIFO);
  if (!rd) {
    return rd.error();
  }
  listener.read_handle_ = rd.value();
  // Our own writer keeps the FIFO open, so poll(2) never reports POLLHUP
  // between two ringers.
  auto wr = detail::open_private(path, O_WRONLY | O_NONBLOCK, S_IFIFO);
  if (!wr) {
    return wr.error();
  }
  listener.write_handle_ = wr.value();
  return listener;
}

WakeListener::WakeListener(WakeListener&& other) noexcept
    : read_handle_(other.read_handle_), write_handle_(other.write_handle_) {
  other.read_handle_ = -1;
  other.write_handle_ = -1;
}

WakeListener& WakeListener::operator=(WakeListener&& other) noexcept {
  // The handles this one held go with `old`.
  WakeListener old(std::move(other));
  std::swap(read_handle_, old.read_handle_);
  std::swap(write_handle_, old.write_handle_);
  return *this;
}

WakeListener::~WakeListener() {
  if (read_handle_ >= 0) {
    ::close(static_cast<int>(read_handle_));
    read_handle_ = -1;
  }
  if (write_handle_ >= 0) {
    ::close(static_cast<int>(write_handle_));
    write_handle_ = -1;
  }
}

Status WakeListener::wait(std::optional<std::chrono::milliseconds> limit) {
  struct pollfd pfd {};
  pfd.fd = static_cast<int>(read_handle_);
  pfd.events = POLLIN;
  // No limit becomes -1, which poll takes as forever. A negative limit becomes 0 and returns at
  // once, and one beyond INT_MAX is cut to it.
  const int timeout =
      limit ? static_cast<int>(std::clamp<std::int64_t>(limit->count(), 0, INT_MAX)) : -1;
  if (detail::retry_eintr([&] { return ::poll(&pfd, 1, timeout); }) < 0) {
    return SysError::last_os_error();
  }
  return ok_status();  // rung, or the limit passed
}

// Drain before looking for work, not after: a ring that came between the look and the drain would
// be swallowed. With 300 bytes waiting, the first read takes 256 and the second 44, which ends the
// loop.
void WakeListener::drain() {
  char buf[256];
  for (;;) {
    auto n = detail::read_some(static_cast<int>(read_handle_), buf);
    if (!n || n.value() < sizeof buf) {
      return;  // EAGAIN: empty; a short read took all there was
    }
  }
}

Status ring(const std::filesystem::path& dir) {
  auto path = fifo_path(dir);
  auto opened = detail::open_private(path, O_WRONLY | O_NONBLOCK, S_IFIFO);
  if (!opened) {
    const SysError& e = opened.error();
    // ENXIO means the FIFO has no reader, ENOENT that it does not exist.
    if (e.has_os_code() && (e.os_code() == ENXIO || e.os_code() == ENOENT)) {
      return ok_status();  // nobody listens
    }
    return e;
  }
  int fd = opened.value();
  detail::NoSigpipe no_sigpipe;
  char byte = 1;
  ssize_t n = detail::retry_eintr([&] { return ::write(fd, &byte, 1); });
  // Saved because close may overwrite errno before it is checked.
  int err = errno;
  ::close(fd);
  // EAGAIN: the FIFO is full of rings already; EPIPE: the listener just left.
  if (n < 0 && err != EAGAIN && err != EPIPE) {
    return SysError::from_os(err).with_context(path.string());
  }
  return ok_status();
}

}  // namespace platform
