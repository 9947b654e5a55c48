#pragma once

// UTF-8 <-> UTF-16 for the wide Win32 API. Private to the Win32 sources.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::win32 {

// UTF-8 to UTF-16; bytes that are not valid UTF-8 are an InvalidInput error
// naming `what`.
Result<std::wstring> widen(std::string_view utf8, std::string_view what);
// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD.
std::wstring widen_lossy(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace platform::win32
