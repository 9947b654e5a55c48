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

// True in a build with the address sanitizer, which needs more address
// space than a memory limit of a test allows and keeps freed memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How long a traced run may take before it counts as hanging.
inline constexpr auto kTracedLimit = 15s;

class PelmTracedTest : public PelmTest {
 protected:
  // Runs a traced command to its end; one that hangs is killed with what it
  // started, and fails the test.
  CliRun run_traced(platform::Command cmd, std::optional<std::string> input = std::nullopt);

  // `pelm args` started by a shell that runs `shell` first (a redirection,
  // a limit) and then execs pelm.
  platform::Command through_shell(const std::string& shell, std::vector<std::string> args);

  // `pelm args` run under strace with `strace_args`.
  platform::Command traced(const std::string& strace, std::vector<std::string> strace_args,
                           std::vector<std::string> args);
};

}  // namespace pelm_test
