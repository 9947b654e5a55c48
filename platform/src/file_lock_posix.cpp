#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io_posix.hpp"
#include "platform/file_lock.hpp"
#include "private_entry_posix.hpp"

namespace platform {
namespace {

// Never through a link in the lock file's place, and only a private file.
Result<int> open_lock_file(const std::filesystem::path& path, bool create) {
  return detail::open_private(path, O_RDWR | (create ? O_CREAT : 0), S_IFREG);
}

// flock(); false when the lock is taken (non-blocking).
Result<bool> lock_fd(int fd, bool block) {
  if (detail::retry_eintr([&] { return ::flock(fd, LOCK_EX | (block ? 0 : LOCK_NB)); }) == 0) {
    return true;
  }
  if (errno == EWOULDBLOCK && !block) {
    return false;
  }
  return SysError::last_os_error();
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto fd = open_lock_file(path, true);
  if (!fd) {
    return fd.error();
  }
  auto locked = lock_fd(fd.value(), true);
  if (!locked) {
    ::close(fd.value());
    return locked.error().with_context(path.string());
  }
  return FileLock(fd.value());
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  auto fd = open_lock_file(path, true);
  if (!fd) {
    return fd.error();
  }
  auto locked = lock_fd(fd.value(), false);
  if (!locked || !locked.value()) {
    ::close(fd.value());
    if (!locked) {
      return locked.error().with_context(path.string());
    }
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(fd.value()));
}

Result<bool> FileLock::is_held(const std::filesystem::path& path) {
  auto opened = detail::open_private(path, O_RDONLY | O_NONBLOCK, S_IFREG);
  if (!opened) {
    if (opened.error().has_os_code() && opened.error().os_code() == ENOENT) {
      return false;
    }
    return opened.error();
  }
  int fd = opened.value();
  auto locked = lock_fd(fd, false);
  ::close(fd);  // also releases the probe's lock, if it got one
  if (!locked) {
    return locked.error().with_context(path.string());
  }
  return !locked.value();
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace platform
