#pragma once

// The test harness: a suite hands its command line and its case table to
// harness::run, which parses the options, selects, runs and reports cases.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace harness {

enum class TestKind { Unit, Integration, DocExample, Unknown };

// Whether a case is declared to fail.
enum class ShouldFail { No, Yes, YesWithText };

class Bencher;

// A case function: returning is a pass; a check failure (or any exception)
// is a failure.
using TestFn = void (*)();
// A benchmark function, given the timer.
using BenchFn = void (*)(Bencher&);

// One entry of a suite's case table.
struct TestCase {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  ShouldFail should_fail = ShouldFail::No;
  std::string_view expected_text;  // with ShouldFail::YesWithText
  bool compile_fail = false;
  bool no_run = false;
  TestKind kind = TestKind::Unknown;
  TestFn test = nullptr;    // set for a test case
  BenchFn bench = nullptr;  // set for a benchmark
};

// Parses args (program path first), then shows help, lists or runs the
// selected cases and writes the report to standard output. Returns when every
// selected case passed (and after help or a listing); otherwise ends the
// process with status 101. On Windows a run starts this program once more,
// with no arguments, as the watchdog that removes the run's homes however
// the run ends, and in that process run() is the watchdog and never
// returns: call it first in main, before anything else main does.
void run(std::span<const std::string> args, std::span<const TestCase> cases);
void run(int argc, char** argv, std::span<const TestCase> cases);

// Writes text to the running case's captured output when capture is on, else
// to standard output (print) or standard error (eprint). Everything written
// through std::cout, std::cerr and std::clog is captured the same way.
void print(std::string_view text);
void eprint(std::string_view text);

namespace detail {
// The calling thread's capture target (opaque; empty when not capturing),
// and adopting one on another thread.
std::shared_ptr<void> current_capture();
void adopt_capture(std::shared_ptr<void> target);
void escape(const void* p);
}  // namespace detail

// Starts a thread that inherits the calling thread's capture: what it writes
// lands in the same case's captured output. A check that fails on such a
// thread cannot end the case from there: like any exception leaving a
// std::thread it ends the process (the case's captured output is written to
// standard output first).
template <class F>
std::thread spawn_thread(F&& f) {
  return std::thread([target = detail::current_capture(), fn = std::forward<F>(f)]() mutable {
    detail::adopt_capture(std::move(target));
    fn();
    detail::adopt_capture(nullptr);
  });
}

// The timer given to a benchmark. iter() runs the body repeatedly and
// measures it; when benchmarks are not being run it runs the body once.
class Bencher {
 public:
  explicit Bencher(bool measure) : measure_(measure) {}

  template <class F>
  void iter(F&& f) {
    using Fn = std::remove_reference_t<F>;
    run_iterations(
        [](void* ctx, std::uint64_t n) {
          Fn& fn = *static_cast<Fn*>(ctx);
          for (std::uint64_t i = 0; i < n; ++i) {
            if constexpr (std::is_void_v<decltype(fn())>) {
              fn();
            } else {
              auto r = fn();
              detail::escape(&r);
            }
          }
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(f))));
  }

  // Bytes processed by one iteration; when non-zero the throughput is shown.
  std::uint64_t bytes = 0;

  struct Summary {
    std::uint64_t median_ns = 0;
    std::uint64_t spread_ns = 0;  // maximum less minimum
    double total_ns = 0;          // sum of the samples
  };
  const Summary& summary() const { return summary_; }

 private:
  void run_iterations(void (*body)(void*, std::uint64_t), void* ctx);
  bool measure_;
  Summary summary_;
};

}  // namespace harness
