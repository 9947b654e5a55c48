#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "scratch_dir.hpp"

namespace platform {
namespace {

// Two locks in one process exclude each other just as two processes do.
TEST(FileLock, WholeFileLocksAreExclusiveWithinTheProcess) {
  test::ScratchDir dir;
  const std::filesystem::path path = dir / "shared.lock";
  {
    Result<std::optional<FileLock>> first = FileLock::try_acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    ASSERT_TRUE(first.value().has_value());
    Result<std::optional<FileLock>> second = FileLock::try_acquire(path);
    ASSERT_TRUE(second.ok()) << second.error().debug();
    EXPECT_FALSE(second.value().has_value());
  }
  Result<FileLock> again = FileLock::acquire(path);
  EXPECT_TRUE(again.ok()) << again.error().debug();
}

// Each byte is a lock of its own: held until released (also when the lock is
// moved), exclusive within the process, and independent of the other bytes.
// A bounded wait gives up while the lock stays held and takes it once its
// holder lets go within the bound; for whole files and for bytes alike.
TEST(FileLock, AWaitWithinABoundEndsWithTheLockOrWithout) {
  test::ScratchDir dir;
  const std::filesystem::path path = dir / "waited.lock";
  using std::chrono::milliseconds;
  for (const bool by_byte : {false, true}) {
    SCOPED_TRACE(by_byte ? "byte" : "whole file");
    auto take = [&](milliseconds wait) {
      return by_byte ? FileLock::try_acquire_within(path, 3, wait)
                     : FileLock::try_acquire_within(path, wait);
    };
    Result<std::optional<FileLock>> held = take(milliseconds(0));
    ASSERT_TRUE(held.ok()) << held.error().debug();
    ASSERT_TRUE(held.value().has_value());
    Result<std::optional<FileLock>> refused = take(milliseconds(50));
    ASSERT_TRUE(refused.ok()) << refused.error().debug();
    EXPECT_FALSE(refused.value().has_value());
    std::thread releaser([&] {
      std::this_thread::sleep_for(milliseconds(50));
      held.value().reset();
    });
    Result<std::optional<FileLock>> taken = take(milliseconds(10000));
    releaser.join();
    ASSERT_TRUE(taken.ok()) << taken.error().debug();
    EXPECT_TRUE(taken.value().has_value());
  }
}

TEST(FileLock, ByteLocksAreIndependentAndHeldUntilReleased) {
  test::ScratchDir dir;
  const std::filesystem::path path = dir / "alive.lock";

  Result<bool> before = FileLock::is_held(path, 0);
  ASSERT_TRUE(before.ok()) << before.error().debug();
  EXPECT_FALSE(before.value());
  EXPECT_FALSE(std::filesystem::exists(path)) << "is_held created the file";
  {
    Result<std::optional<FileLock>> first = FileLock::try_acquire(path, 0);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    ASSERT_TRUE(first.value().has_value());
    EXPECT_FALSE(FileLock::try_acquire(path, 0).value().has_value());
    EXPECT_TRUE(FileLock::is_held(path, 0).value());
    // Asking did not take the lock away from its holder.
    EXPECT_FALSE(FileLock::try_acquire(path, 0).value().has_value());

    // The next byte is free, and taking it leaves the first one held.
    EXPECT_FALSE(FileLock::is_held(path, 1).value());
    Result<std::optional<FileLock>> other = FileLock::try_acquire(path, 1);
    ASSERT_TRUE(other.ok() && other.value().has_value());
    EXPECT_TRUE(FileLock::is_held(path, 1).value());
    other.value().reset();
    EXPECT_FALSE(FileLock::is_held(path, 1).value());
    EXPECT_TRUE(FileLock::is_held(path, 0).value());

    FileLock moved = std::move(*first.value());
    first.value().reset();
    EXPECT_TRUE(FileLock::is_held(path, 0).value());
  }
  Result<bool> after = FileLock::is_held(path, 0);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value());
}

// Where the test only looks, a holder taking the lock while another thread
// tests it over and over never finds it taken.
TEST(FileLock, TestingAByteNeverMakesATakerFail) {
  if (FileLock::held_test_takes_lock()) {
    GTEST_SKIP() << "this system tests a lock by taking it for an instant";
  }
  test::ScratchDir dir;
  const std::filesystem::path path = dir / "alive.lock";
  ASSERT_TRUE(FileLock::try_acquire(path, 0).ok());
  std::atomic<bool> done{false};
  std::thread prober([&] {
    while (!done) {
      (void)FileLock::is_held(path, 0);
    }
  });
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    auto taken = FileLock::try_acquire(path, 0);
    refused += taken.ok() && !taken.value().has_value();
  }
  done = true;
  prober.join();
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace platform
