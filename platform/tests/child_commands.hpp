#pragma once

// Commands that start the test child program (PLATFORM_TEST_CHILD), shared
// by the process tests of every platform.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace platform::test {

inline Command child_cmd(std::vector<std::string> args) {
  Command cmd;
  cmd.program = PLATFORM_TEST_CHILD;
  cmd.args = std::move(args);
  return cmd;
}

// Runs cmd as a captured run; a start or wait error fails the test.
inline Output run_ok(Command cmd, std::optional<std::string_view> input = std::nullopt) {
  Result<Output> r = run_captured(std::move(cmd), input);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
  return r.ok() ? r.value() : Output{};
}

// How this platform reports a child ended by each forcible step of
// Child::stop, and which step ends a child that ignores SIGTERM: one
// definition in each platform's process test.
ExitStatus terminated_status();
ExitStatus killed_status();
StopStep step_ending_a_child_that_ignores_sigterm();

}  // namespace platform::test
