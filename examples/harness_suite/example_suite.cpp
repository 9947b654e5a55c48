// A small suite built on the installed harness: one case that checks a
// value, one that runs a child process (this program itself, listing its
// own cases) through the platform layer.

#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"

namespace {

std::string self_path;

void sums_add_up() {
  int sum = 0;
  for (int i = 1; i <= 10; ++i) {
    sum += i;
  }
  HARNESS_ASSERT_EQ(sum, 55, "the sum of 1 to 10");
}

void lists_its_cases() {
  platform::Command cmd;
  cmd.program = self_path;
  cmd.args = {"--list", "-q"};
  platform::Output out =
      HARNESS_REQUIRE(platform::run_captured(cmd, std::nullopt), "failed to run the suite");
  HARNESS_ASSERT_EQ(out.status.code(), 0);
  HARNESS_ASSERT(out.out == "lists its cases: test\nsums_add_up: test\n", "listing: {}", out.out);
}

constexpr harness::TestCase make(std::string_view name, harness::TestFn fn) {
  harness::TestCase c;
  c.name = name;
  c.source_file = "example_suite.cpp";
  c.kind = harness::TestKind::Unit;
  c.test = fn;
  return c;
}

// A name may hold any character; this one has a space.
const harness::TestCase kCases[] = {
    make("lists its cases", lists_its_cases),
    make("sums_add_up", sums_add_up),
};

}  // namespace

int main(int argc, char** argv) {
  self_path = argv[0];
  harness::run(argc, argv, kCases);
  return 0;
}
