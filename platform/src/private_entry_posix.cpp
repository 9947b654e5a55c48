/*
 * Decides whether an entry is private from its type, owner and mode bits. open_private opens first
 * and checks the descriptor with fstat, so a path swapped in between cannot change what was
 * checked.
 */
#include "private_entry_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io_posix.hpp"

namespace platform::detail {

std::optional<std::string> private_problem(const struct stat& st) {
  // Matters for a status from lstat; one from fstat on an opened file shows no link.
  if (S_ISLNK(st.st_mode)) {
    return "is a link";
  }
  if (st.st_uid != ::geteuid()) {
    return "is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  }
  // Only write bits count: 0644 passes, while 0664 leaves 0020 here and is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "is writable by group or others";
  }
  return std::nullopt;
}

SysError refused(const std::filesystem::path& path, const std::string& why) {
  return SysError::custom(ErrorKind::InvalidData, path.string() + " " + why);
}

Result<int> open_private(const std::filesystem::path& path, int flags, mode_t type,
                         mode_t create_mode) {
  const int fd = retry_eintr(
      [&] { return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, create_mode); });
  if (fd < 0) {
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
    if (errno == ELOOP) {
      return refused(path, "is a link");
    }
    return SysError::last_os_error().with_context(path.string());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Built before close, which may change errno.
    SysError err = SysError::last_os_error().with_context(path.string());
    ::close(fd);
    return err;
  }
  std::optional<std::string> problem;
  if ((st.st_mode & S_IFMT) != type) {
    problem = type == S_IFIFO ? "is not a FIFO" : "is not a regular file";
  } else {
    problem = private_problem(st);
  }
  if (problem) {
    ::close(fd);
    return refused(path, *problem);
  }
  return fd;
}

}  // namespace platform::detail
