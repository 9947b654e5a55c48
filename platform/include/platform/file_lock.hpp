#pragma once

// Advisory locks that live exactly as long as the process holding them: the
// operating system releases a lock when its holder ends, however it ends.
//
// A lock file is locked either as a whole (to serialise read-modify-write
// cycles on a shared file) or byte by byte, never both ways: each byte is a
// lock of its own, so that one file can carry several independent locks (a
// process proving that it is alive by holding one for its lifetime, others
// taking another for a short change). Locks are tied to the FileLock that
// took them, so two FileLocks in one process exclude each other as two
// processes do. POSIX: whole files with flock(2), bytes with open file
// description locks (fcntl F_OFD_SETLK, tested with F_OFD_GETLK without
// taking them), on a descriptor opened with O_CLOEXEC. Win32: LockFileEx
// (LOCKFILE_EXCLUSIVE_LOCK) on the whole possible range, or on the byte.

#include <chrono>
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

  // Takes the lock on byte `byte` of `path` (creating the file, owner-only,
  // when it is missing) without blocking: nothing when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path,
                                                     std::uint32_t byte);

  // try_acquire(), tried again every few milliseconds while another holder
  // has the lock, for at most `wait`: nothing when it is still held then.
  static Result<std::optional<FileLock>> try_acquire_within(const std::filesystem::path& path,
                                                            std::chrono::milliseconds wait);
  static Result<std::optional<FileLock>> try_acquire_within(const std::filesystem::path& path,
                                                            std::uint32_t byte,
                                                            std::chrono::milliseconds wait);

  // True when some holder (this process included, through another FileLock)
  // has the lock on byte `byte` of `path` right now. A missing file is not
  // held. Never creates the file and never keeps the lock; where
  // held_test_takes_lock(), though, it takes a free lock for an instant to
  // find out, and another process trying to take it in that instant fails.
  static Result<bool> is_held(const std::filesystem::path& path, std::uint32_t byte);

  // The id of the process whose descriptor holds the lock on byte `byte` of
  // `path`, as the kernel shows it (Linux: /proc/PID/fdinfo, for the
  // processes this user may look into). Nothing when the lock is free, the
  // file is missing, or the system does not tell (Win32, no /proc).
  static std::optional<std::int64_t> holder_pid(const std::filesystem::path& path,
                                                std::uint32_t byte);

  // Whether process `pid` holds that lock (Linux: its /proc/PID/fdinfo), a
  // look at one process where holder_pid() looks at all; nothing when the
  // system does not tell.
  static std::optional<bool> held_by(const std::filesystem::path& path, std::uint32_t byte,
                                     std::int64_t pid);

  // True where is_held() takes a free lock for an instant (Win32, which has
  // no test that leaves the lock alone); false where it only looks (POSIX).
  static bool held_test_takes_lock();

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
  explicit FileLock(std::intptr_t handle, std::int64_t byte = -1) : handle_(handle), byte_(byte) {}
  void release();
  std::intptr_t handle_ = -1;
  std::int64_t byte_ = -1;  // the byte locked, or -1 for the whole file
};

}  // namespace platform
