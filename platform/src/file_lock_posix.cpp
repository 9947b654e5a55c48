/*
 * Implements exclusive locks with flock() on a private regular file, whose descriptor the FileLock
 * then owns. Such a lock belongs to the open file, not to the process, so two separate opens
 * exclude each other even within one process. Closing the descriptor is what releases the lock;
 * the file itself stays on disk. Because the lock follows the inode and not the name, a holder
 * uses still_at() to learn whether the path still leads to the file it locked.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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
  // Both failure and "taken" give up the descriptor; only the first is an error. The order of the
  // test matters, as value() may not be called on a failed result.
  if (!locked || !locked.value()) {
    ::close(fd.value());
    if (!locked) {
      return locked.error().with_context(path.string());
    }
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(fd.value()));
}

// Probes by trying to take the lock without waiting: success means it was free. The answer
// describes that moment only.
Result<bool> FileLock::is_held(const std::filesystem::path& path) {
  auto opened = detail::open_private(path, O_RDONLY | O_NONBLOCK, S_IFREG);
  if (!opened) {
    // Without a lock file there can be no holder at that path.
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

std::optional<std::int64_t> FileLock::holder_pid(const std::filesystem::path& path) {
  auto opened = detail::open_private(path, O_RDONLY | O_NONBLOCK, S_IFREG);
  if (!opened) {
    return std::nullopt;
  }
  // Device and inode identify the file in the kernel's lock table, which lists no paths.
  struct stat st {};
  int got = ::fstat(opened.value(), &st);
  ::close(opened.value());
  if (got != 0) {
    return std::nullopt;
  }
  // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1311 0 EOF"; a waiting request
  // carries "->" and holds nothing. The device is major:minor in hex.
  std::ifstream locks("/proc/locks");
  // Large enough: two 32-bit numbers in hex, a 64-bit inode in decimal, two colons and the
  // terminator take at most 39 bytes.
  char where[64];
  std::snprintf(where, sizeof where, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long long pid = 0;
    // In a waiting request "->" lands in `kind`, so the comparison with FLOCK drops the line.
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" ||
        file != where) {
      continue;
    }
    if (pid > 0) {
      return pid;
    }
  }
  return std::nullopt;
}

Result<bool> FileLock::still_at(const std::filesystem::path& path) const {
  struct stat held {};
  if (::fstat(static_cast<int>(handle_), &held) != 0) {
    return SysError::last_os_error().with_context(path.string());
  }
  // lstat, so that a link now at the path is compared as itself and not as its target.
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return false;
    }
    return SysError::last_os_error().with_context(path.string());
  }
  // The open descriptor keeps the locked inode from being reused, so equal numbers do mean the
  // same file.
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the other one is taken over.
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
  // -1 marks a moved-from or released object, which makes a second call harmless.
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace platform
