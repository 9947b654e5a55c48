#pragma once

#include <filesystem>

namespace platform {

// The platform's temporary directory, made absolute against the current
// directory when the platform reports a relative one.
std::filesystem::path temp_dir();

}  // namespace platform
