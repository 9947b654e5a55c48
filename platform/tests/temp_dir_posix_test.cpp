/*
 * Sets TMPDIR to each value of a table in turn and compares temp_dir() with the expected path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_dir.hpp"
#include "scoped_env.hpp"

namespace platform {
namespace {

TEST(TempDir, FollowsTmpdirAndIsAlwaysAbsolute) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  struct Case {
    std::optional<std::string> tmpdir;
    std::filesystem::path expected;
  };
  // Unset and empty both fall back to /tmp; a relative value is joined to the working directory.
  const Case cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/var/tmp/x y", "/var/tmp/x y"},
      {"rel/dir", cwd / "rel/dir"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_dir(), c.expected) << c.tmpdir.value_or("(unset)");
  }
}

}  // namespace
}  // namespace platform
