#pragma once

// Runs of pelm under strace (Linux), which fails or delays chosen system
// calls without any hook in the code: races that need a precise
// interleaving and failures that are hard to cause otherwise. Where strace
// is missing or cannot trace, REQUIRE_STRACE skips the test and says why.

#include <optional>
#include <string>
#include <vector>

#include "pelm_fixture.hpp"

namespace pelm_test {

// The strace on PATH, or nothing.
std::optional<std::string> find_strace();

// True when strace works here (this process may trace its children).
bool strace_usable(const std::string& strace);

#define REQUIRE_STRACE(var)                                              \
  auto var##_found = find_strace();                                      \
  if (!var##_found) {                                                    \
    GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh)"; \
  }                                                                      \
  if (!strace_usable(*var##_found)) {                                    \
    GTEST_SKIP() << "strace cannot trace child processes here (ptrace)"; \
  }                                                                      \
  const std::string var = *var##_found

// Kills the processes strace started (they outlive a killed strace) and then
// strace itself.
void kill_traced(Background& tracer);

// How long a traced run may take before it counts as hanging.
inline constexpr auto kTracedLimit = 15s;

class PelmTracedTest : public PelmTest {
 protected:
  // Runs a traced command to its end; one that hangs is killed with what it
  // started, and fails the test.
  CliRun run_traced(platform::Command cmd, std::optional<std::string> input = std::nullopt);

  // `pelm args` run under strace with `strace_args`.
  platform::Command traced(const std::string& strace, std::vector<std::string> strace_args,
                           std::vector<std::string> args);
};

}  // namespace pelm_test
