/*
 * Runs temp_dir() under different values of TEST_TMPDIR and TMPDIR and compares the directory it
 * picks.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_dir.hpp"
#include "scoped_env.hpp"

namespace platform {
namespace {

TEST(TempDir, FollowsTestTmpdirThenTmpdirAndIsAlwaysAbsolute) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  struct Case {
    std::optional<std::string> test_tmpdir;
    std::optional<std::string> tmpdir;
    std::filesystem::path expected;
  };
  // An empty variable counts as unset: "" for TEST_TMPDIR falls through to TMPDIR, and "" for
  // TMPDIR to /tmp. Relative values are resolved against the current directory.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/tmp"},           {std::nullopt, "", "/tmp"},
      {std::nullopt, "/var/tmp/x y", "/var/tmp/x y"}, {std::nullopt, "rel/dir", cwd / "rel/dir"},
      {"/sandbox/_tmp", "/var/tmp", "/sandbox/_tmp"}, {"", "/var/tmp", "/var/tmp"},
      {"rel/t", std::nullopt, cwd / "rel/t"},
  };
  for (const Case& c : cases) {
    ScopedEnv test_env("TEST_TMPDIR", c.test_tmpdir);
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_dir(), c.expected)
        << c.test_tmpdir.value_or("(unset)") << " " << c.tmpdir.value_or("(unset)");
  }
}

}  // namespace
}  // namespace platform
