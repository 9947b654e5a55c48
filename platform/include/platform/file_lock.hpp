#pragma once

// Advisory whole-file locks that live exactly as long as the process holding
// them: the operating system releases a lock when its holder ends, however it
// ends. One process uses a lock file both to prove it is alive (it holds the
// lock for its lifetime) and to serialise read-modify-write cycles on shared
// files. POSIX: flock(2) on a descriptor opened with O_CLOEXEC. Win32:
// LockFileEx(LOCKFILE_EXCLUSIVE_LOCK) on the whole file.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace platform {

class FileLock {
 public:
  // Takes the lock on `path`, creating the file (owner-only) when it is
  // missing. Blocks until the lock is free.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  // Takes the lock on `path`, creating the file (owner-only) when it is
  // missing, without blocking: nothing when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  // True when some holder (this process included, through another FileLock)
  // has the lock on `path` right now. A missing file is not held. Never
  // creates the file and never keeps the lock.
  static Result<bool> is_held(const std::filesystem::path& path);

  // The id of the process holding the lock on `path`, as the kernel reports
  // it (Linux: /proc/locks). Nothing when the lock is free, the file is
  // missing, or the system does not tell (Win32, a /proc that is not there).
  static std::optional<std::int64_t> holder_pid(const std::filesystem::path& path);

  // True when the file this lock was taken on is still the one at `path`
  // (same file, not a link): false when it was renamed away, removed, or
  // replaced by another file after the lock was taken.
  Result<bool> still_at(const std::filesystem::path& path) const;

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

}  // namespace platform
