// A suite of 64 cases, each starting a process that does about 20 ms of
// work (this program again, with --work): how well several case threads
// share realistic cases out (bench/harness.sh times it with the default
// thread count against one thread).

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"

namespace {

std::string g_self;

// About 20 ms of the processor's time, however busy the machine is.
int work() {
  const std::clock_t until = std::clock() + CLOCKS_PER_SEC / 50;
  volatile unsigned sink = 0;
  while (std::clock() < until) {
    for (unsigned i = 0; i < 10000; ++i) {
      sink = sink + i;
    }
  }
  return 0;
}

void starts_a_process() {
  platform::Command cmd;
  cmd.program = g_self;
  cmd.args = {"--work"};
  cmd.in = platform::Stdio::Null;
  auto ran = platform::run_captured(cmd, std::nullopt);
  HARNESS_ASSERT(ran.ok() && ran.value().status.success(), "the worker process failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--work") {
    return work();
  }
  g_self = std::filesystem::absolute(argv[0]).string();
  constexpr int kCases = 64;
  std::vector<std::string> names;
  for (int i = 0; i < kCases; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "process_%02d", i);
    names.emplace_back(buf);
  }
  std::vector<harness::TestCase> cases(kCases);
  for (int i = 0; i < kCases; ++i) {
    harness::TestCase& c = cases[static_cast<std::size_t>(i)];
    c.name = names[static_cast<std::size_t>(i)];
    c.source_file = "bench/harness_scaling.cpp";
    c.start_line = 1;
    c.start_col = 4;
    c.kind = harness::TestKind::Integration;
    c.test = starts_a_process;
  }
  harness::run(argc, argv, cases);
  return 0;
}
