#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The user's home directory: HOME on POSIX, USERPROFILE on Win32; nothing
// when the variable is unset or empty.
std::optional<std::filesystem::path> home_dir();

}  // namespace platform
