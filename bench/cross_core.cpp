// The time one cache line takes to pass from one CPU to another: two threads
// hand a counter back and forth. It bounds what several case threads can
// gain over one on trivial cases: every case's result passes to the thread
// that writes the report, in order, so each case costs at least a few such
// hand-overs beside the work a single thread does alone.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kStop = -1;

// Waits until `turn` is `value` (true) or kStop (false). Gives the CPU away
// only after a fruitless spin far longer than a hand-over, so that a run
// confined to one CPU (taskset) still moves on.
bool wait_for_turn(const std::atomic<int>& turn, int value) {
  for (int spins = 0;; ++spins) {
    const int now = turn.load(std::memory_order_acquire);
    if (now == value) {
      return true;
    }
    if (now == kStop) {
      return false;
    }
    if (spins > 10000) {
      std::this_thread::yield();
    }
  }
}

}  // namespace

int main() {
  if (std::thread::hardware_concurrency() < 2) {
    std::puts("cross_core_line_transfer_ns: n/a (one CPU)");
    return 0;
  }
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 200000;
  constexpr auto kBudget = std::chrono::seconds(2);
  alignas(64) static std::atomic<int> turn{0};
  std::thread other([] {
    for (int i = 0; wait_for_turn(turn, 2 * i); ++i) {
      turn.store(2 * i + 1, std::memory_order_release);
    }
  });
  const Clock::time_point start = Clock::now();
  int rounds = 0;
  while (rounds < kRounds) {
    wait_for_turn(turn, 2 * rounds + 1);
    ++rounds;
    if (rounds % 1024 == 0 && Clock::now() - start > kBudget) {
      break;
    }
    turn.store(2 * rounds, std::memory_order_release);
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  turn.store(kStop, std::memory_order_release);
  other.join();
  std::printf("cross_core_line_transfer_ns: %.0f\n", ns / (2.0 * rounds));
  return 0;
}
