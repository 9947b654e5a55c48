// Cases whose names hold characters that CTest, regular expressions and
// CMake's own syntax treat specially, for the test of
// harness_discover_cases(): each must become a test of its own that runs
// exactly that case. Every case passes; one is ignored.

#include "harness/harness.hpp"

namespace {

void passes() {}

constexpr harness::TestCase make(std::string_view name, bool ignore = false) {
  harness::TestCase c;
  c.name = name;
  c.ignore = ignore;
  c.source_file = "discover_fixture.cpp";
  c.kind = harness::TestKind::Unit;
  c.test = passes;
  return c;
}

const harness::TestCase kCases[] = {
    make("-dash"), make("]==] closer"), make("bracket[1]"), make("ignored", true),
    make("plain"), make("plain tail"),  make("semi;colon"), make("star*.plus+"),
};

}  // namespace

int main(int argc, char** argv) {
  harness::run(argc, argv, kCases);
  return 0;
}
