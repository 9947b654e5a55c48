/*
 * Converts between UTF-8 and UTF-16 in two passes: the first API call measures the result, the
 * second fills a string of that size. widen reports bad input as an error, while the other two
 * substitute characters and return an empty string if the conversion fails.
 */
#include "utf16_win32.hpp"

#include <windows.h>

#include <climits>

namespace platform::win32 {

Result<std::wstring> widen(std::string_view utf8, std::string_view what) {
  // The API rejects a length of zero, so without this an empty string would be reported as invalid
  // UTF-8.
  if (utf8.empty()) {
    return std::wstring();
  }
  // The API takes the length as an int; a larger size would not survive the cast below.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    return SysError::custom(ErrorKind::InvalidInput, std::string(what) + " is too long");
  }
  int len = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
  if (n <= 0) {
    return SysError::custom(ErrorKind::InvalidInput, std::string(what) + " is not valid UTF-8");
  }
  // Since len is passed explicitly, n counts no NUL: the two bytes of "é" give n = 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, out.data(), n);
  return out;
}

std::wstring widen_lossy(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::wstring();
  }
  int len = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  if (n <= 0) {
    return std::wstring();
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::string();
  }
  int len = static_cast<int>(utf16.size());
  // For CP_UTF8 both default-character arguments must be null, or the call fails.
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::string();
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace platform::win32
