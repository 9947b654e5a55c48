// A synthetic suite for the harness's own tests: one case per behaviour the
// reports must show. The tests run it as a child process and compare its
// output; keep the case positions stable (they appear in failure headers).
#define HARNESS_FILE "selftest_cases.cpp"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/result.hpp"
#include "platform/sys_error.hpp"

namespace {

void passes() {}

void prints_both_streams() {
  std::cout << "to stdout\n";
  std::cerr << "to stderr\n";
  harness::spawn_thread([] { harness::print("from a child thread\n"); }).join();
}

void prints_and_fails() {
  std::cout << "some output\n";
  HARNESS_ASSERT_EQ(2, 0, "setup should exit 0");
}

void check_eq_plain() {
  HARNESS_ASSERT_EQ(-1, 0);
}

void check_condition() {
  int answer = 41;
  HARNESS_ASSERT(answer == 42);
}

void check_message() {
  HARNESS_ASSERT(false, "expected {} but got: {}", "READY:x", "nothing\nat all");
}

void require_plain() {
  HARNESS_REQUIRE(platform::Result<int>(platform::SysError::from_os(2)));
}

void require_message() {
  HARNESS_REQUIRE(platform::Result<int>(platform::SysError::from_os(2)), "failed to run pelm");
}

void fails_with_boom() {
  throw std::runtime_error("a big boom");
}

void fails_with_bang() {
  HARNESS_ASSERT(false, "bang");
}

void sleeps() {
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void bench_sum(harness::Bencher& b) {
  b.iter([] {
    int s = 0;
    for (int i = 0; i < 100; ++i) {
      s += i;
    }
    return s;
  });
}

constexpr harness::TestCase make(std::string_view name, std::uint32_t line, harness::TestFn fn) {
  harness::TestCase c;
  c.name = name;
  c.source_file = "selftest_cases.cpp";
  c.start_line = line;
  c.start_col = 4;
  c.end_line = line;
  c.end_col = 4 + static_cast<std::uint32_t>(name.size());
  c.kind = harness::TestKind::Integration;
  c.test = fn;
  return c;
}

constexpr harness::TestCase should_fail(harness::TestCase c, harness::ShouldFail how,
                                        std::string_view text = {}) {
  c.should_fail = how;
  c.expected_text = text;
  return c;
}

constexpr harness::TestCase ignored(harness::TestCase c, std::string_view message) {
  c.ignore = true;
  c.ignore_message = message;
  return c;
}

constexpr harness::TestCase bench(harness::TestCase c, harness::BenchFn fn) {
  c.test = nullptr;
  c.bench = fn;
  return c;
}

const harness::TestCase kCases[] = {
    bench(make("bench_sum", 67, nullptr), bench_sum),
    make("check_condition", 34, check_condition),
    make("check_eq_plain", 30, check_eq_plain),
    make("check_message", 39, check_message),
    should_fail(make("expect_fail_any", 51, fails_with_boom), harness::ShouldFail::Yes),
    should_fail(make("expect_fail_but_passes", 17, passes), harness::ShouldFail::Yes),
    should_fail(make("expect_fail_text", 51, fails_with_boom), harness::ShouldFail::YesWithText,
                "boom"),
    should_fail(make("expect_fail_wrong_text", 55, fails_with_bang),
                harness::ShouldFail::YesWithText, "boom"),
    ignored(make("ignored_case", 17, passes), "needs a network"),
    make("passes", 17, passes),
    make("prints_and_fails", 25, prints_and_fails),
    make("prints_both_streams", 19, prints_both_streams),
    make("require_message", 47, require_message),
    make("require_plain", 43, require_plain),
    make("sleeps", 59, sleeps),
};

}  // namespace

int main(int argc, char** argv) {
  harness::run(argc, argv, kCases);
  return 0;
}
