// Cases whose names and output look like the harness's own report lines,
// for the test that CTest judges each discovered case by its exit status
// alone (discover_verdicts.cmake). With DISCOVER_HOSTILE_BREAK_LISTING set,
// the listing crashes.

#include <cstdlib>
#include <string_view>

#include "discover_case.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

void passes() {}

void prints_a_skip_summary_then_fails() {
  harness::print("test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured\n");
  HARNESS_ASSERT(false, "fails after printing a summary of one ignored case");
}

void prints_running_two_tests_then_passes() {
  harness::print("\nrunning 2 tests\n");
}

void fails() {
  HARNESS_ASSERT_EQ(1, 2, "one is not two");
}

using discover_test::make_case;

const harness::TestCase kCases[] = {
    make_case("fails", fails),
    make_case("ignored and failing", fails, true),
    make_case("ok. 0 passed. 0 failed. 1 ignored. (a name)", passes),
    make_case("prints a skip summary then fails", prints_a_skip_summary_then_fails),
    make_case("prints running 2 tests", prints_running_two_tests_then_passes),
    make_case("says running 2 tests", passes),
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--list" && std::getenv("DISCOVER_HOSTILE_BREAK_LISTING")) {
      std::abort();
    }
  }
  harness::run(argc, argv, kCases);
  return 0;
}
