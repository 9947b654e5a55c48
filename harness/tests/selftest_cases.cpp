// A synthetic suite for the harness's own tests: one case per behaviour the
// reports must show. The tests run it as a child process and compare its
// output; the positions in it (failure headers, listings) they read from
// this file.
#define HARNESS_FILE "selftest_cases.cpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "platform/sys_error.hpp"

namespace {

// Declares a case function and records the line it is declared on.
#define SELFTEST_CASE(fn)                       \
  constexpr std::uint32_t fn##_line = __LINE__; \
  void fn()

// The same error text on every platform.
platform::SysError missing() {
  // Both require cases fail with this value, which the reports show as Custom { kind: NotFound,
  // error: "no such thing" }.
  return platform::SysError::custom(platform::ErrorKind::NotFound, "no such thing");
}

// This program's own path, to start it again as a child.
std::string g_self;

// SELFTEST_CHILD: the case waits for a child that runs for 20 s, and fails
// when the child is ended before that (by the clean-up of an interrupt).
SELFTEST_CASE(passes) {
  if (std::getenv("SELFTEST_CHILD") != nullptr) {
    platform::Command cmd;
    cmd.program = g_self;
    cmd.args = {"--selftest-child"};
    cmd.in = platform::Stdio::Null;
    auto child = HARNESS_REQUIRE(platform::Child::spawn(cmd));
    auto status = HARNESS_REQUIRE(child.wait());
    HARNESS_ASSERT(status.success(), "the child was ended: {}", status.debug());
  }
}

SELFTEST_CASE(prints_both_streams) {
  std::cout << "to stdout\n";
  std::cerr << "to stderr\n";
  // Joined before the case returns, so the child's text is written while the case still runs and
  // counts as its output.
  harness::spawn_thread([] { harness::print("from a child thread\n"); }).join();
}

SELFTEST_CASE(prints_and_fails) {
  std::cout << "some output\n";
  // SELFTEST_OUTPUT_BYTES=N: N bytes more, for a report too big for a pipe.
  if (const char* n = std::getenv("SELFTEST_OUTPUT_BYTES")) {
    std::cout << std::string(static_cast<std::size_t>(std::atol(n)), 'x') << "\n";
  }
  HARNESS_ASSERT_EQ(2, 0, "setup should exit 0");
}

SELFTEST_CASE(check_eq_plain) {
  HARNESS_ASSERT_EQ(-1, 0);
}

SELFTEST_CASE(check_condition) {
  int answer = 41;
  HARNESS_ASSERT(answer == 42);
}

SELFTEST_CASE(check_message) {
  HARNESS_ASSERT(false, "expected {} but got: {}", "READY:x", "nothing\nat all");
}

SELFTEST_CASE(require_plain) {
  HARNESS_REQUIRE(platform::Result<int>(missing()));
}

SELFTEST_CASE(require_message) {
  HARNESS_REQUIRE(platform::Result<int>(missing()), "failed to run pelm");
}

SELFTEST_CASE(fails_with_boom) {
  throw std::runtime_error("a big boom");
}

SELFTEST_CASE(fails_with_bang) {
  HARNESS_ASSERT(false, "bang");
}

SELFTEST_CASE(sleeps) {
  // SELFTEST_RAISE=N: the run is interrupted by signal N while this case
  // runs, just after its start was reported (or SELFTEST_RAISE_AFTER_MS
  // later); it waits to be ended.
  if (const char* sig = std::getenv("SELFTEST_RAISE")) {
    if (const char* ms = std::getenv("SELFTEST_RAISE_AFTER_MS")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    std::raise(std::atoi(sig));
    std::this_thread::sleep_for(std::chrono::seconds(20));
  }
  const char* ms = std::getenv("SELFTEST_SLEEP_MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms != nullptr ? std::atoi(ms) : 60));
}

SELFTEST_CASE(terminates) {
  std::cout << "last words\n";
  // Takes down the whole process, so the table marks this case ignored and a plain run skips it.
  std::terminate();
}

constexpr std::uint32_t bench_sum_line = __LINE__;
void bench_sum(harness::Bencher& b) {
  b.iter([] {
    int s = 0;
    for (int i = 0; i < 100; ++i) {
      s += i;
    }
    return s;
  });
}

// The name may differ from the function's, so one body can serve several entries. The end column
// follows from the name: ignored_case has 12 characters, giving 6 + 12 = 18.
constexpr harness::TestCase make(std::string_view name, std::uint32_t line, harness::TestFn fn) {
  harness::TestCase c;
  c.name = name;
  c.source_file = "selftest_cases.cpp";
  c.start_line = line;
  c.start_col = 6;
  c.end_line = line;
  c.end_col = 6 + static_cast<std::uint32_t>(name.size());
  c.kind = harness::TestKind::Integration;
  c.test = fn;
  return c;
}

// Takes and returns the entry by value, so it can wrap make inside the table. The text stays empty
// for ShouldFail::Yes.
constexpr harness::TestCase should_fail(harness::TestCase c, harness::ShouldFail how,
                                        std::string_view text = {}) {
  c.should_fail = how;
  c.expected_text = text;
  return c;
}

constexpr harness::TestCase ignored(harness::TestCase c, std::optional<std::string_view> message) {
  c.ignore = true;
  c.ignore_message = message;
  return c;
}

constexpr harness::TestCase bench(harness::TestCase c, harness::BenchFn fn) {
  // Cleared so that the entry carries a benchmark and no test function, whatever make was given.
  c.test = nullptr;
  c.bench = fn;
  return c;
}

// Sorted by name; the one-thread expectations list the cases in this order. A new entry also
// changes the totals there, such as "running 16 tests".
const harness::TestCase kCases[] = {
    bench(make("bench_sum", bench_sum_line, nullptr), bench_sum),
    make("check_condition", check_condition_line, check_condition),
    make("check_eq_plain", check_eq_plain_line, check_eq_plain),
    make("check_message", check_message_line, check_message),
    should_fail(make("expect_fail_any", fails_with_boom_line, fails_with_boom),
                harness::ShouldFail::Yes),
    should_fail(make("expect_fail_but_passes", passes_line, passes), harness::ShouldFail::Yes),
    should_fail(make("expect_fail_text", fails_with_boom_line, fails_with_boom),
                harness::ShouldFail::YesWithText, "boom"),
    should_fail(make("expect_fail_wrong_text", fails_with_bang_line, fails_with_bang),
                harness::ShouldFail::YesWithText, "boom"),
    ignored(make("ignored_case", passes_line, passes), "needs a network"),
    make("passes", passes_line, passes),
    make("prints_and_fails", prints_and_fails_line, prints_and_fails),
    make("prints_both_streams", prints_both_streams_line, prints_both_streams),
    make("require_message", require_message_line, require_message),
    make("require_plain", require_plain_line, require_plain),
    make("sleeps", sleeps_line, sleeps),
    ignored(make("terminates", terminates_line, terminates), std::nullopt),
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--selftest-child") {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
  }
  g_self = std::filesystem::absolute(argv[0]).string();
  // SELFTEST_TABLE: a table the harness must refuse before it runs anything.
  const char* table = std::getenv("SELFTEST_TABLE");
  if (table != nullptr) {
    std::vector<harness::TestCase> broken(std::begin(kCases), std::end(kCases));
    if (std::string_view(table) == "twice") {
      broken.push_back(make("passes", passes_line, passes));
    } else {
      broken.push_back(make("no_function", passes_line, nullptr));
    }
    harness::run(argc, argv, broken);
    return 0;
  }
  harness::run(argc, argv, kCases);
  return 0;
}
