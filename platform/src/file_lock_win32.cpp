// Whole-file locks with LockFileEx. Windows ties a lock to the handle that
// took it, so two FileLocks in one process exclude each other as they do
// across processes, and the system releases the lock when its holder ends.
// The lock covers the whole possible range of the file; while it is held,
// other handles cannot read or write the lock file itself, so it holds no
// data.

#include <windows.h>

#include <utility>

#include "open_entry_win32.hpp"
#include "platform/file_lock.hpp"
#include "utf16_win32.hpp"

namespace platform {
namespace {

std::string display(const std::filesystem::path& path) {
  return win32::narrow(path.native());
}

// A link in the lock file's place is refused (see open_regular_no_follow).
Result<HANDLE> open_lock_file(const std::filesystem::path& path, DWORD access, bool create) {
  return win32::open_regular_no_follow(path, access, create ? OPEN_ALWAYS : OPEN_EXISTING);
}

// True when the lock was taken; false when another holder has it (only
// without blocking).
Result<bool> lock_handle(HANDLE h, bool block) {
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (block ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
    return true;
  }
  DWORD code = GetLastError();
  if (!block && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) {
    return false;
  }
  return SysError::from_os(static_cast<int>(code));
}

void unlock_handle(HANDLE h) {
  OVERLAPPED at{};
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
}

std::intptr_t as_int(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto h = open_lock_file(path, GENERIC_READ | GENERIC_WRITE, true);
  if (!h) {
    return h.error();
  }
  auto locked = lock_handle(h.value(), true);
  if (!locked) {
    CloseHandle(h.value());
    return locked.error().with_context(display(path));
  }
  return FileLock(as_int(h.value()));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  auto h = open_lock_file(path, GENERIC_READ | GENERIC_WRITE, true);
  if (!h) {
    return h.error();
  }
  auto locked = lock_handle(h.value(), false);
  if (!locked || !locked.value()) {
    CloseHandle(h.value());
    if (!locked) {
      return locked.error().with_context(display(path));
    }
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(as_int(h.value())));
}

Result<bool> FileLock::is_held(const std::filesystem::path& path) {
  auto opened = open_lock_file(path, GENERIC_READ, false);
  if (!opened) {
    const SysError& e = opened.error();
    if (e.has_os_code() &&
        (e.os_code() == ERROR_FILE_NOT_FOUND || e.os_code() == ERROR_PATH_NOT_FOUND)) {
      return false;
    }
    return e;
  }
  HANDLE h = opened.value();
  auto locked = lock_handle(h, false);
  if (locked && locked.value()) {
    unlock_handle(h);
  }
  CloseHandle(h);
  if (!locked) {
    return locked.error().with_context(display(path));
  }
  return !locked.value();
}

std::optional<std::int64_t> FileLock::holder_pid(const std::filesystem::path&) {
  return std::nullopt;  // Windows does not name the holder of a byte-range lock
}

Result<bool> FileLock::still_at(const std::filesystem::path& path) const {
  BY_HANDLE_FILE_INFORMATION held{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &held)) {
    return SysError::last_os_error().with_context(display(path));
  }
  auto opened = open_lock_file(path, 0, false);
  if (!opened) {
    const SysError& e = opened.error();
    if (e.has_os_code() &&
        (e.os_code() == ERROR_FILE_NOT_FOUND || e.os_code() == ERROR_PATH_NOT_FOUND)) {
      return false;
    }
    if (e.kind() == ErrorKind::InvalidData) {
      return false;  // a link or a directory in its place: not the file locked
    }
    return e;
  }
  BY_HANDLE_FILE_INFORMATION there{};
  bool got = GetFileInformationByHandle(opened.value(), &there);
  CloseHandle(opened.value());
  if (!got) {
    return SysError::last_os_error().with_context(display(path));
  }
  return held.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
         held.nFileIndexHigh == there.nFileIndexHigh && held.nFileIndexLow == there.nFileIndexLow;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (handle_ != -1) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    unlock_handle(h);
    CloseHandle(h);
    handle_ = -1;
  }
}

}  // namespace platform
