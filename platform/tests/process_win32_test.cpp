// Windows-only behaviour of child processes: command-line quoting, the
// environment block's case-insensitive names, TerminateProcess's exit code,
// program paths with blanks, and releasing a handle.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "child_commands.hpp"
#include "platform/process.hpp"
#include "scoped_env.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

using test::child_cmd;
using test::run_ok;

namespace fs = std::filesystem;

// The C runtime splits the command line by rules that treat backslashes
// specially only before a quote: each argument must still arrive unchanged.
TEST(ChildWin32, ArgumentsSurviveTheCommandLineRules) {
  const std::vector<std::string> args = {
      "trailing\\",            // would escape the closing quote if quoted naively
      "two trailing\\\\",      // blank forces quotes; both backslashes kept
      "a\\\"b",                // backslash right before a quote
      "a\\\\\"b c",            // two backslashes before a quote, with a blank
      "\"",                    // a lone quote
      "\"\"",                  // two quotes
      "tab\there",             // a tab needs quotes like a blank
      "\\\\server\\share",     // leading backslashes, no quote: unchanged
      "C:\\dir with space\\",  // the classic directory argument
      "",                      // empty
      "  ",                    // blanks only
      "x=\"1 2\"",             // quoted value inside an argument
  };
  std::vector<std::string> cmd_args = {"args"};
  cmd_args.insert(cmd_args.end(), args.begin(), args.end());
  std::string expected;
  for (const std::string& a : args) {
    expected += a + "\n";
  }
  EXPECT_EQ(run_ok(child_cmd(cmd_args)).out, expected);
}

TEST(ChildWin32, EnvironmentNamesMatchWithoutRegardToCase) {
  ScopedEnv set("PLATFORM_TEST_CASED", "parent");
  ScopedEnv removed("PLATFORM_TEST_GONE", "parent");
  Command cmd = child_cmd({"env", "PLATFORM_TEST_CASED", "PLATFORM_TEST_GONE"});
  cmd.env = {{"platform_test_cased", "child"}, {"Platform_Test_Gone", std::nullopt}};
  EXPECT_EQ(run_ok(cmd).out, "PLATFORM_TEST_CASED=child\nPLATFORM_TEST_GONE unset\n");
}

TEST(ChildWin32, RejectsArgumentsThatAreNotUtf8) {
  Result<Output> r = run_captured(child_cmd({"args", "\xff\xfe"}), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
}

// Windows has no signals: a killed process ends with the exit code given to
// TerminateProcess, which is 1.
TEST(ChildWin32, KilledProcessExitsWithCodeOne) {
  Result<Child> spawned = Child::spawn(child_cmd({"sleep", "60000"}));
  ASSERT_TRUE(spawned.ok()) << spawned.error().debug();
  Child& child = spawned.value();
  ASSERT_TRUE(child.kill().ok());
  Result<ExitStatus> status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().code(), 1);
  EXPECT_FALSE(status.value().success());
  EXPECT_EQ(status.value().debug(), "ExitStatus(exit code: 1)");
}

TEST(ChildWin32, ProgramPathWithBlanks) {
  test::ScratchDir scratch;
  const fs::path dir = scratch / "platform test";
  fs::create_directory(dir);
  const fs::path copy = dir / "child copy.exe";
  fs::copy_file(PLATFORM_TEST_CHILD, copy);
  Command cmd;
  cmd.program = copy.string();
  cmd.args = {"args", "one", "two words"};
  EXPECT_EQ(run_ok(cmd).out, "one\ntwo words\n");
}

TEST(ChildWin32, ReleaseLeavesTheProcessRunning) {
  Command cmd = child_cmd({"sleep", "60000"});
  Result<Child> spawned = Child::spawn(cmd);
  ASSERT_TRUE(spawned.ok());
  Child& child = spawned.value();
  const DWORD pid = static_cast<DWORD>(child.id());
  child.release();
  EXPECT_FALSE(child.try_wait().ok());

  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(h, nullptr) << "the released process is gone";
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(h, 1);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

}  // namespace
}  // namespace platform

namespace platform::test {

// Both forcible steps are TerminateProcess, which no child can refuse.
ExitStatus terminated_status() {
  return ExitStatus::exited(1);
}

ExitStatus killed_status() {
  return ExitStatus::exited(1);
}

StopStep step_ending_a_child_that_ignores_sigterm() {
  return StopStep::Terminated;
}

}  // namespace platform::test
