#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/temp_dir.hpp"

namespace platform {

std::filesystem::path temp_dir() {
  // GetTempPathW consults TMP, TEMP, USERPROFILE, then the Windows directory.
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.assign(n, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  buf.resize(n <= buf.size() ? n : 0);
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
