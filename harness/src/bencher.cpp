/*
 * Times a benchmark body in two phases: batches grow until one lasts long enough, then repeated
 * batches of that size give per-iteration times, reduced to a median, spread and total. A volatile
 * pointer store keeps the body's results from being optimized away.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "harness/harness.hpp"

namespace harness {

namespace detail {

// Stores the address where the optimizer must assume it is read.
const void* volatile g_escaped = nullptr;

void escape(const void* p) {
  g_escaped = p;
}

}  // namespace detail

void Bencher::run_iterations(void (*body)(void*, std::uint64_t), void* ctx) {
  // The body still runs once, but the summary keeps its zeros.
  if (!measure_) {
    body(ctx, 1);
    return;
  }
  using Clock = std::chrono::steady_clock;
  auto elapsed_ns = [](Clock::time_point since) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
  };

  // Iterations per sample: enough for a sample to last about a millisecond.
  std::uint64_t n = 1;
  while (true) {
    Clock::time_point t0 = Clock::now();
    body(ctx, n);
    double ns = elapsed_ns(t0);
    if (ns >= 1e6 || n >= (std::uint64_t{1} << 40)) {
      break;
    }
    // At a steady 100 ns per iteration, n goes 1, 10, 100, then doubles to 12800, a 1.28 ms batch.
    n *= ns < 1e4 ? 10 : 2;
  }

  constexpr std::size_t kSamples = 50;
  constexpr double kBudgetNs = 3e9;  // slow bodies get fewer samples
  std::array<double, kSamples> per_iter{};
  std::size_t taken = 0;
  double spent = 0;
  double total = 0;
  // Five samples are taken even when they overrun the budget.
  while (taken < kSamples && (taken < 5 || spent < kBudgetNs)) {
    Clock::time_point t0 = Clock::now();
    body(ctx, n);
    double ns = elapsed_ns(t0);
    spent += ns;
    per_iter[taken++] = ns / static_cast<double>(n);
    total += ns / static_cast<double>(n);
  }
  // Sorts only the filled slots; unused zeros would otherwise come first and distort the median
  // and minimum.
  std::sort(per_iter.begin(), per_iter.begin() + static_cast<std::ptrdiff_t>(taken));
  double median =
      taken % 2 == 1 ? per_iter[taken / 2] : (per_iter[taken / 2 - 1] + per_iter[taken / 2]) / 2;
  summary_.median_ns = static_cast<std::uint64_t>(std::llround(median));
  summary_.spread_ns = static_cast<std::uint64_t>(std::llround(per_iter[taken - 1] - per_iter[0]));
  summary_.total_ns = total;
}

}  // namespace harness
