// A suite of 10,000 trivial cases handed to the harness: the per-case cost of
// selecting, running, capturing and reporting a case (bench/harness.sh times
// it against GoogleTest running as many trivial tests).

#include <cstdio>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace {

void trivial() {}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kCases = 10000;
  std::vector<std::string> names;
  names.reserve(kCases);
  for (int i = 0; i < kCases; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "trivial_%05d", i);
    names.emplace_back(buf);
  }
  std::vector<harness::TestCase> cases(kCases);
  for (int i = 0; i < kCases; ++i) {
    harness::TestCase& c = cases[static_cast<std::size_t>(i)];
    c.name = names[static_cast<std::size_t>(i)];
    c.source_file = "bench/harness_overhead.cpp";
    c.start_line = 1;
    c.start_col = 4;
    c.end_line = 1;
    c.end_col = 4 + static_cast<std::uint32_t>(c.name.size());
    c.kind = harness::TestKind::Integration;
    c.test = trivial;
  }
  harness::run(argc, argv, cases);
  return 0;
}
