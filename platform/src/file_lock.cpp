// The bounded wait for a lock, the same on every platform: the locks
// themselves are file_lock_posix.cpp's and file_lock_win32.cpp's.

#include <thread>

#include "platform/file_lock.hpp"

namespace platform {

namespace {

constexpr auto kRetry = std::chrono::milliseconds(5);

// Makes the first attempt before the clock matters, so a zero or negative wait still tries once.
// An empty optional means the lock was still taken at the last attempt.
template <typename Attempt>
Result<std::optional<FileLock>> within(std::chrono::milliseconds wait, Attempt attempt) {
  Result<std::optional<FileLock>> lock = attempt();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // An error ends the loop at once; only a taken lock is retried. The sleep isn't cut to the
  // deadline: a 12 ms wait tries at about 0, 5, 10 and 15 ms.
  while (lock && !lock.value() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetry);
    lock = attempt();
  }
  return lock;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::try_acquire_within(const std::filesystem::path& path,
                                                             std::chrono::milliseconds wait) {
  return within(wait, [&] { return try_acquire(path); });
}

Result<std::optional<FileLock>> FileLock::try_acquire_within(const std::filesystem::path& path,
                                                             std::uint32_t byte,
                                                             std::chrono::milliseconds wait) {
  // Capturing by reference is fine here, since every attempt runs before this call returns.
  return within(wait, [&] { return try_acquire(path, byte); });
}

}  // namespace platform
