// Locks with LockFileEx. Windows ties a lock to the handle that took it, so
// two FileLocks in one process exclude each other as they do across
// processes, and the system releases the lock when its holder ends. A
// whole-file lock covers the whole possible range of the file, a byte lock
// one byte (past the end of the empty file, which Windows allows); while a
// range is held, other handles cannot read or write it, so the lock file
// holds no data. Windows has no test of a lock that leaves it alone: is_held
// takes a free lock and lets it go at once.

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

// The range a lock covers: the whole possible file, or one byte.
struct Range {
  DWORD offset = 0;
  DWORD low = MAXDWORD;
  DWORD high = MAXDWORD;
};

Range byte_range(std::uint32_t byte) {
  return Range{byte, 1, 0};
}

// True when the lock was taken; false when another holder has it (only
// without blocking).
Result<bool> lock_handle(HANDLE h, bool block, Range range = {}) {
  OVERLAPPED at{};
  at.Offset = range.offset;
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (block ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(h, flags, 0, range.low, range.high, &at)) {
    return true;
  }
  DWORD code = GetLastError();
  if (!block && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) {
    return false;
  }
  return SysError::from_os(static_cast<int>(code));
}

void unlock_handle(HANDLE h, Range range) {
  OVERLAPPED at{};
  at.Offset = range.offset;
  UnlockFileEx(h, 0, range.low, range.high, &at);
}

std::intptr_t as_int(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

// Opens the lock file and takes `range` without waiting: the handle, or
// nothing (closed again) when another holder has it.
Result<std::optional<HANDLE>> try_lock(const std::filesystem::path& path, Range range) {
  auto h = open_lock_file(path, GENERIC_READ | GENERIC_WRITE, true);
  if (!h) {
    return h.error();
  }
  auto locked = lock_handle(h.value(), false, range);
  if (!locked || !locked.value()) {
    CloseHandle(h.value());
    if (!locked) {
      return locked.error().with_context(display(path));
    }
    return std::optional<HANDLE>();
  }
  return std::optional<HANDLE>(h.value());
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
  auto h = try_lock(path, Range{});
  if (!h) {
    return h.error();
  }
  return h.value() ? std::optional<FileLock>(FileLock(as_int(*h.value())))
                   : std::optional<FileLock>();
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path,
                                                      std::uint32_t byte) {
  auto h = try_lock(path, byte_range(byte));
  if (!h) {
    return h.error();
  }
  return h.value() ? std::optional<FileLock>(FileLock(as_int(*h.value()), byte))
                   : std::optional<FileLock>();
}

Result<bool> FileLock::is_held(const std::filesystem::path& path, std::uint32_t byte) {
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
  auto locked = lock_handle(h, false, byte_range(byte));
  if (locked && locked.value()) {
    unlock_handle(h, byte_range(byte));
  }
  CloseHandle(h);
  if (!locked) {
    return locked.error().with_context(display(path));
  }
  return !locked.value();
}

bool FileLock::held_test_takes_lock() {
  return true;
}

std::optional<std::int64_t> FileLock::holder_pid(const std::filesystem::path&, std::uint32_t) {
  return std::nullopt;  // Windows does not name the holder of a byte-range lock
}

std::optional<bool> FileLock::held_by(const std::filesystem::path&, std::uint32_t, std::int64_t) {
  return std::nullopt;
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

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), byte_(other.byte_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    byte_ = other.byte_;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (handle_ != -1) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    unlock_handle(h, byte_ < 0 ? Range{} : byte_range(static_cast<std::uint32_t>(byte_)));
    CloseHandle(h);
    handle_ = -1;
  }
}

}  // namespace platform
