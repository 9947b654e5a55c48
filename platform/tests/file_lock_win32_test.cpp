// Whole-file locks on Windows belong to a handle: two locks in one process
// exclude each other just as two processes do.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/file_lock.hpp"
#include "platform/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLockWin32, HeldUntilReleasedAndExclusiveWithinTheProcess) {
  std::random_device rd;
  const fs::path dir = temp_dir() / ("lock_test_" + std::to_string(rd()));
  fs::create_directory(dir);
  const fs::path path = dir / "alive.lock";

  Result<bool> before = FileLock::is_held(path);
  ASSERT_TRUE(before.ok()) << before.error().debug();
  EXPECT_FALSE(before.value());
  EXPECT_FALSE(fs::exists(path)) << "is_held created the file";

  {
    Result<std::optional<FileLock>> first = FileLock::try_acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    ASSERT_TRUE(first.value().has_value());

    Result<std::optional<FileLock>> second = FileLock::try_acquire(path);
    ASSERT_TRUE(second.ok()) << second.error().debug();
    EXPECT_FALSE(second.value().has_value());

    Result<bool> held = FileLock::is_held(path);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(held.value());

    // Moving the lock keeps it held.
    FileLock moved = std::move(*first.value());
    first.value().reset();
    EXPECT_TRUE(FileLock::is_held(path).value());
  }

  Result<bool> after = FileLock::is_held(path);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value());
  {
    Result<FileLock> again = FileLock::acquire(path);
    EXPECT_TRUE(again.ok());
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace platform
