#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/temp_dir.hpp"

namespace platform {

namespace {

// The variable's value; empty when it is unset or empty.
std::wstring env_value(const wchar_t* name) {
  std::wstring value;
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  while (n > value.size()) {
    value.assign(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  }
  value.resize(n);
  return value;
}

}  // namespace

std::filesystem::path temp_dir() {
  // A test runner's own temporary folder (TEST_TMPDIR, as Bazel hands it to
  // a test) comes first; else GetTempPathW, which consults TMP, TEMP,
  // USERPROFILE, then the Windows directory.
  std::wstring buf = env_value(L"TEST_TMPDIR");
  if (buf.empty()) {
    buf.assign(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n > buf.size()) {
      buf.assign(n, L'\0');
      n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    }
    buf.resize(n <= buf.size() ? n : 0);
  }
  if (buf.empty()) {
    buf = L".";
  }
  // The reported path ends in a separator; drop it unless it is a root ("C:\").
  while (buf.size() > 1 && (buf.back() == L'\\' || buf.back() == L'/') &&
         buf[buf.size() - 2] != L':') {
    buf.pop_back();
  }
  std::filesystem::path dir(buf);
  if (dir.is_relative()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(dir, ec);
    if (!ec) {
      dir = abs;
    }
  }
  return dir;
}

}  // namespace platform
