// The time one cache line takes to pass from one CPU to another: two threads
// hand a counter back and forth. It bounds what several case threads can
// gain over one on trivial cases: every case's result passes to the thread
// that writes the report, in order, so each case costs at least a few such
// hand-overs beside the work a single thread does alone.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  if (std::thread::hardware_concurrency() < 2) {
    std::puts("cross_core_line_transfer_ns: n/a (one CPU)");
    return 0;
  }
  constexpr int kRounds = 200000;
  alignas(64) static std::atomic<int> turn{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread other([] {
    for (int i = 0; i < kRounds; ++i) {
      while (turn.load(std::memory_order_acquire) != 2 * i) {
      }
      turn.store(2 * i + 1, std::memory_order_release);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    while (turn.load(std::memory_order_acquire) != 2 * i + 1) {
    }
    turn.store(2 * i + 2, std::memory_order_release);
  }
  other.join();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("cross_core_line_transfer_ns: %.0f\n", ns / (2.0 * kRounds));
  return 0;
}
