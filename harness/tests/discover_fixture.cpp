// Cases whose names hold characters that CTest, regular expressions and
// CMake's own syntax treat specially, for the test of
// harness_discover_cases(): each must become a test of its own that runs
// exactly that case. Every case passes; one is ignored.

#include "discover_case.hpp"
#include "harness/harness.hpp"

namespace {

void passes() {}

constexpr harness::TestCase make(std::string_view name, bool ignore = false) {
  return discover_test::make_case(name, passes, ignore);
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
