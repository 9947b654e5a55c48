/*
 * Takes the home directory from HOME as it stands, without checking that it exists.
 */
#include <cstdlib>

#include "platform/home_dir.hpp"

namespace platform {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, so no caller gets an empty path.
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(home);
}

}  // namespace platform
