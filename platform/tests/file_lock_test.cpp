#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "scratch_dir.hpp"

namespace platform {
namespace {

// Two locks in one process exclude each other just as two processes do.
TEST(FileLock, HeldUntilReleasedAndExclusiveWithinTheProcess) {
  test::ScratchDir dir;
  const std::filesystem::path path = dir / "alive.lock";

  Result<bool> before = FileLock::is_held(path);
  ASSERT_TRUE(before.ok()) << before.error().debug();
  EXPECT_FALSE(before.value());
  EXPECT_FALSE(std::filesystem::exists(path)) << "is_held created the file";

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
    // Asking did not take the lock away from its holder.
    EXPECT_FALSE(FileLock::try_acquire(path).value().has_value());

    // Moving the lock keeps it held.
    FileLock moved = std::move(*first.value());
    first.value().reset();
    EXPECT_TRUE(FileLock::is_held(path).value());
  }

  Result<bool> after = FileLock::is_held(path);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value());
  Result<FileLock> again = FileLock::acquire(path);
  EXPECT_TRUE(again.ok()) << again.error().debug();
}

}  // namespace
}  // namespace platform
