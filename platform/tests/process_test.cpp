#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

Command child_cmd(std::vector<std::string> args) {
  Command cmd;
  cmd.program = PLATFORM_TEST_CHILD;
  cmd.args = std::move(args);
  return cmd;
}

Output run_ok(Command cmd, std::optional<std::string_view> input = std::nullopt) {
  Result<Output> r = run_captured(std::move(cmd), input);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug());
  return r.ok() ? r.value() : Output{};
}

TEST(RunCaptured, PassesArgumentsVerbatim) {
  Output out = run_ok(child_cmd({"args", "a b", "", "quote\"d", "ünï"}));
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_EQ(out.out, "a b\n\nquote\"d\nünï\n");
  EXPECT_EQ(out.err, "");
}

}  // namespace
}  // namespace platform
