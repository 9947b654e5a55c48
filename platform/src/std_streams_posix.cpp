/*
 * Reads standard input up to a limit and passes output straight to its descriptors, with no stdio
 * buffer between. guard_standard_streams has to run before the process opens other files, since a
 * closed descriptor 0, 1 or 2 would be handed to the next open.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "io_posix.hpp"
#include "no_sigpipe_posix.hpp"
#include "platform/std_streams.hpp"

namespace platform {
namespace {

Status write_fd(int fd, std::string_view bytes) {
  detail::NoSigpipe no_sigpipe;
  return detail::write_all(fd, bytes, detail::WhenNotReady::Wait);
}

}  // namespace

Result<std::string> read_stdin(std::size_t limit) {
  std::string data;
  char buf[65536];
  while (data.size() <= limit) {
    // Asks for up to one byte past the limit, so that a caller can tell an exact fit from too
    // much: with a limit of 10, a result of 11 bytes means there was more.
    std::size_t want = std::min(sizeof buf, limit + 1 - data.size());
    auto n =
        detail::read_some(STDIN_FILENO, std::span<char>(buf, want), detail::WhenNotReady::Wait);
    if (!n) {
      return n.error().with_context("standard input");
    }
    if (n.value() == 0) {
      break;
    }
    data.append(buf, n.value());
  }
  return data;
}

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

const char* end_of_input_keys() {
  return "Ctrl-D";
}

bool guard_standard_streams() {
  // Going upwards fills each gap in turn. A filled 1 or 2 is read-only, so writes to it fail with
  // EBADF.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free number is taken: this one, since those below are open.
    const int null = detail::retry_eintr([] { return ::open("/dev/null", O_RDONLY); });
    if (null != fd) {
      if (null >= 0) {
        ::close(null);
      }
      return false;
    }
  }
  return true;
}

void report_broken_pipes_as_errors() {
  if (::signal(SIGPIPE, SIG_IGN) != SIG_ERR) {
    detail::sigpipe_ignored = true;
  }
}

Status write_stdout(std::string_view bytes) {
  return write_fd(STDOUT_FILENO, bytes);
}

Status write_stderr(std::string_view bytes) {
  return write_fd(STDERR_FILENO, bytes);
}

}  // namespace platform
