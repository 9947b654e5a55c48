#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/temp_dir.hpp"

namespace platform {

std::filesystem::path temp_dir() {
  // A test runner's own temporary folder (TEST_TMPDIR, as Bazel hands it to
  // a test) comes before the system's.
  const char* env = std::getenv("TEST_TMPDIR");
  if (env == nullptr || *env == '\0') {
    env = std::getenv("TMPDIR");
  }
  std::filesystem::path dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (dir.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
      dir = cwd / dir;
    }
  }
  return dir;
}

}  // namespace platform
