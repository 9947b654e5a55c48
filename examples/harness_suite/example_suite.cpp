// A small suite built on the installed harness, as a hand-written table:
// one case that checks a value, one that uses the suite's own `platform`
// namespace, which the harness's internals do not collide with.

#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace platform {
std::string name() {
  return "example";
}
}  // namespace platform

namespace {

void sums_add_up() {
  int sum = 0;
  for (int i = 1; i <= 10; ++i) {
    sum += i;
  }
  HARNESS_ASSERT_EQ(sum, 55, "the sum of 1 to 10");
}

void has_its_own_platform() {
  HARNESS_ASSERT_EQ(platform::name(), std::string("example"));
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
    make("has its own platform", has_its_own_platform),
    make("sums_add_up", sums_add_up),
};

}  // namespace

int main(int argc, char** argv) {
  harness::run(argc, argv, kCases);
  return 0;
}
