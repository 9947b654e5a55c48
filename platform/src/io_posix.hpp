#pragma once

// System calls with their interrupted-call (EINTR) retry, for the POSIX
// sources. Private to platform/src.

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/result.hpp"

namespace platform::detail {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns
// that result (errno still tells why a -1 failed).
template <class Call>
auto retry_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

// What a call does when the descriptor is non-blocking and not ready
// (EAGAIN): fail, or wait until it is ready. The standard streams wait: the
// process that started pelm, or another one sharing the terminal or pipe,
// may have made them non-blocking.
enum class WhenNotReady { Fail, Wait };

// One read(2) of at most buf.size() bytes: the count read, 0 at the end.
Result<std::size_t> read_some(int fd, std::span<char> buf,
                              WhenNotReady not_ready = WhenNotReady::Fail);

// Writes every byte, through short writes, or fails with the system's error.
// A write to a pipe whose reader is gone raises SIGPIPE unless the caller
// holds a NoSigpipe.
Status write_all(int fd, std::string_view bytes, WhenNotReady not_ready = WhenNotReady::Fail);

}  // namespace platform::detail
