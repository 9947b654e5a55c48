#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "io_posix.hpp"
#include "platform/file_lock.hpp"
#include "private_entry_posix.hpp"
#include "proc_posix.hpp"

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

// The open file description lock request for byte `byte`.
struct flock byte_range(std::uint32_t byte, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(byte);
  range.l_len = 1;
  return range;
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

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path,
                                                      std::uint32_t byte) {
  auto fd = open_lock_file(path, true);
  if (!fd) {
    return fd.error();
  }
  // An open file description lock belongs to this descriptor alone: another
  // FileLock of this process conflicts with it as another process would.
  struct flock range = byte_range(byte, F_WRLCK);
  if (detail::retry_eintr([&] { return ::fcntl(fd.value(), F_OFD_SETLK, &range); }) == 0) {
    return std::optional<FileLock>(FileLock(fd.value(), byte));
  }
  int error = errno;
  ::close(fd.value());
  if (error == EAGAIN || error == EACCES) {
    return std::optional<FileLock>();
  }
  return SysError::from_os(error).with_context(path.string());
}

Result<bool> FileLock::is_held(const std::filesystem::path& path, std::uint32_t byte) {
  auto opened = detail::open_private(path, O_RDONLY | O_NONBLOCK, S_IFREG);
  if (!opened) {
    if (opened.error().has_os_code() && opened.error().os_code() == ENOENT) {
      return false;
    }
    return opened.error();
  }
  // Asks which lock would stand in the way of taking the byte, taking
  // nothing: a holder starting meanwhile is never refused for this look.
  struct flock range = byte_range(byte, F_WRLCK);
  int got = detail::retry_eintr([&] { return ::fcntl(opened.value(), F_OFD_GETLK, &range); });
  int error = errno;
  ::close(opened.value());
  if (got != 0) {
    return SysError::from_os(error).with_context(path.string());
  }
  return range.l_type != F_UNLCK;
}

bool FileLock::held_test_takes_lock() {
  return false;
}

namespace {

// True when the fdinfo text shows an open file description lock that covers
// exactly byte `byte` of the file `where` ("fe:00:1234"):
//   lock:	1: OFDLCK ADVISORY  WRITE -1 fe:00:1234 0 0
bool shows_byte_lock(const std::string& info, const std::string& where, std::uint32_t byte) {
  const std::string range = " " + where + " " + std::to_string(byte) + " " + std::to_string(byte);
  for (std::size_t at = info.find("lock:"); at != std::string::npos;
       at = info.find("lock:", at + 1)) {
    std::size_t eol = info.find('\n', at);
    std::string line = info.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (line.find("OFDLCK") != std::string::npos && line.find("->") == std::string::npos &&
        line.size() >= range.size() &&
        line.compare(line.size() - range.size(), range.size(), range) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// True when process `pid` has a descriptor of the file `lock` that holds the
// lock on `byte` (`where` names the file as the kernel does).
bool pid_holds(long long pid, const struct stat& lock, const std::string& where,
               std::uint32_t byte) {
  const std::string base = "/proc/" + std::to_string(pid);
  bool found = false;
  detail::each_number_in(base + "/fd", [&](long long fd) {
    struct stat st {};
    const std::string num = std::to_string(fd);
    if (::stat((base + "/fd/" + num).c_str(), &st) != 0 || st.st_dev != lock.st_dev ||
        st.st_ino != lock.st_ino) {
      return false;
    }
    auto info = detail::read_proc_file(base + "/fdinfo/" + num, 64 * 1024);
    found = info && shows_byte_lock(*info, where, byte);
    return found;
  });
  return found;
}

// The lock file's status and its name as the kernel shows it, or nothing.
std::optional<std::pair<struct stat, std::string>> kernel_name(const std::filesystem::path& path) {
  struct stat lock {};
  if (::lstat(path.c_str(), &lock) != 0 || !S_ISREG(lock.st_mode)) {
    return std::nullopt;
  }
  char where[64];
  std::snprintf(where, sizeof where, "%02x:%02x:%llu", ::major(lock.st_dev), ::minor(lock.st_dev),
                static_cast<unsigned long long>(lock.st_ino));
  return std::make_pair(lock, std::string(where));
}

}  // namespace

std::optional<std::int64_t> FileLock::holder_pid(const std::filesystem::path& path,
                                                 std::uint32_t byte) {
  auto name = kernel_name(path);
  if (!name) {
    return std::nullopt;
  }
  std::optional<std::int64_t> found;
  detail::each_number_in("/proc", [&](long long pid) {
    if (pid_holds(pid, name->first, name->second, byte)) {
      found = pid;
    }
    return found.has_value();
  });
  return found;
}

std::optional<bool> FileLock::held_by(const std::filesystem::path& path, std::uint32_t byte,
                                      std::int64_t pid) {
  if (::access("/proc/self/fdinfo", F_OK) != 0) {
    return std::nullopt;
  }
  auto name = kernel_name(path);
  return name && pid > 0 && pid_holds(pid, name->first, name->second, byte);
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

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), byte_(other.byte_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    byte_ = other.byte_;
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
