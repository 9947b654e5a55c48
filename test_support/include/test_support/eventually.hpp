#pragma once

// Waiting for something another process does: asks again and again, with a
// short sleep in between, until the answer is yes or the time is up.

#include <chrono>
#include <thread>

namespace test_support {

// True as soon as `done()` is; false when it still is not after `limit`
// (it is asked once more at the end, so a slow machine that spent the whole
// limit on one question still gets its answer).
template <class Predicate>
[[nodiscard]] bool eventually(Predicate&& done, std::chrono::milliseconds limit,
                              std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(step);
  }
}

}  // namespace test_support
