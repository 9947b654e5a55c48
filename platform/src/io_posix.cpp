#include "io_posix.hpp"

#include <unistd.h>

namespace platform::detail {

Result<std::size_t> read_some(int fd, std::span<char> buf) {
  ssize_t n = retry_eintr([&] { return ::read(fd, buf.data(), buf.size()); });
  if (n < 0) {
    return SysError::last_os_error();
  }
  return static_cast<std::size_t>(n);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) {
      return SysError::last_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace platform::detail
