#pragma once

// One case of the fixtures of the harness_discover_cases() tests.

#include <string_view>

#include "harness/harness.hpp"

namespace discover_test {

constexpr harness::TestCase make_case(std::string_view name, harness::TestFn fn,
                                      bool ignore = false) {
  harness::TestCase c;
  c.name = name;
  c.ignore = ignore;
  c.source_file = "discover_case.hpp";
  c.kind = harness::TestKind::Unit;
  c.test = fn;
  return c;
}

}  // namespace discover_test
