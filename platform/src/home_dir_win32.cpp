#include <windows.h>

#include <string>

#include "platform/home_dir.hpp"

namespace platform {

std::optional<std::filesystem::path> home_dir() {
  // Read as UTF-16 so that any user name survives, whatever the code page.
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (n <= 1) {
    return std::nullopt;  // unset (0) or empty (1: just the terminator)
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(L"USERPROFILE", value.data(), n);
  if (n == 0 || n >= value.size()) {
    return std::nullopt;
  }
  value.resize(n);
  return std::filesystem::path(value);
}

}  // namespace platform
