#pragma once

// Rings a directory's doorbell after a delay unless cancelled first, so that
// a wait() that nothing else ends still returns; rang() tells whether it did
// ring.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/wake.hpp"

namespace platform::test {

class DelayedRing {
 public:
  DelayedRing(const std::filesystem::path& dir, std::chrono::milliseconds delay)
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

}  // namespace platform::test
