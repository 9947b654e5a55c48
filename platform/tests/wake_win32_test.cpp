// The doorbell on Windows: a named event found from any spelling of the
// directory's path.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "platform/temp_dir.hpp"
#include "platform/wake.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class WakeWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = temp_dir() / ("wake_test_" + std::to_string(rd()));
    fs::create_directory(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Rings `dir` after `delay` unless cancelled first, so that a wait() that
// nothing else ends still returns; `rang` tells whether it did ring.
class DelayedRing {
 public:
  DelayedRing(fs::path dir, std::chrono::milliseconds delay)
      : thread_([this, dir, delay] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, delay, [this] { return cancelled_; })) {
            rang_ = true;
            (void)ring(dir);
          }
        }) {}
  ~DelayedRing() { cancel(); }
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  bool rang() const { return rang_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::atomic<bool> rang_{false};
  std::thread thread_;
};

TEST_F(WakeWin32, AnySpellingOfTheDirectoryRingsTheSameListener) {
  Result<WakeListener> listener = WakeListener::arm(dir_);
  ASSERT_TRUE(listener.ok()) << listener.error().debug();

  std::wstring other = dir_.native();
  std::replace(other.begin(), other.end(), L'\\', L'/');
  std::transform(other.begin(), other.end(), other.begin(), ::towupper);
  other += L"/";
  ASSERT_TRUE(ring(fs::path(other)).ok());

  DelayedRing fallback(dir_, std::chrono::seconds(10));
  ASSERT_TRUE(listener.value().wait().ok());
  fallback.cancel();
  EXPECT_FALSE(fallback.rang()) << "the ring under another spelling was not heard";
}

TEST_F(WakeWin32, DrainForgetsEarlierRings) {
  Result<WakeListener> listener = WakeListener::arm(dir_);
  ASSERT_TRUE(listener.ok()) << listener.error().debug();
  ASSERT_TRUE(ring(dir_).ok());
  ASSERT_TRUE(ring(dir_).ok());
  listener.value().drain();

  DelayedRing later(dir_, std::chrono::milliseconds(300));
  ASSERT_TRUE(listener.value().wait().ok());
  EXPECT_TRUE(later.rang()) << "wait() returned for a ring that drain() had forgotten";
}

TEST_F(WakeWin32, ALimitedWaitReturnsWithoutARingAndKeepsLaterRings) {
  Result<WakeListener> listener = WakeListener::arm(dir_);
  ASSERT_TRUE(listener.ok()) << listener.error().debug();
  ASSERT_TRUE(listener.value().wait(std::chrono::milliseconds(50)).ok());

  DelayedRing later(dir_, std::chrono::milliseconds(300));
  ASSERT_TRUE(listener.value().wait().ok());
  EXPECT_TRUE(later.rang()) << "the limited wait left the event signalled";
}

TEST_F(WakeWin32, RingingWithoutListenerOrDirectoryIsNoError) {
  EXPECT_TRUE(ring(dir_).ok());
  EXPECT_TRUE(ring(dir_ / "missing").ok());
}

}  // namespace
}  // namespace platform
