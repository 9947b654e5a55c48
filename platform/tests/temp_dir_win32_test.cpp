/*
 * Points TMP and TEST_TMPDIR at various directories and checks which one temp_dir() returns and in
 * what form.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_dir.hpp"
#include "scoped_env.hpp"

namespace platform {
namespace {

TEST(TempDirWin32, FollowsTmpWithoutTrailingSeparatorAndIsAbsolute) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  struct Case {
    std::string tmp;
    std::filesystem::path expected;
  };
  // The separator goes from "tmp\" but stays in "C:\", where it marks the root: "C:" alone would
  // be a drive-relative path.
  const Case cases[] = {
      {"C:\\some dir\\tmp", "C:\\some dir\\tmp"},
      {"C:\\some dir\\tmp\\", "C:\\some dir\\tmp"},
      {"C:\\", "C:\\"},
      {"rel\\dir", cwd / "rel\\dir"},
  };
  for (const Case& c : cases) {
    ScopedEnv tmp("TMP", c.tmp);
    std::filesystem::path dir = temp_dir();
    EXPECT_EQ(dir, c.expected) << c.tmp;
    EXPECT_TRUE(dir.is_absolute()) << c.tmp;
  }
}

// Both variables are set, so the result shows which one wins.
TEST(TempDirWin32, TestTmpdirComesFirst) {
  ScopedEnv tmp("TMP", std::string("C:\\tmp"));
  ScopedEnv test_tmp("TEST_TMPDIR", std::string("C:\\sandbox\\_tmp\\"));
  EXPECT_EQ(temp_dir(), std::filesystem::path("C:\\sandbox\\_tmp"));
}

}  // namespace
}  // namespace platform
