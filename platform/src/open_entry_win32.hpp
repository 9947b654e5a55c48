#pragma once

// Opening a file without following links, on Windows. Private to the Win32
// sources.

#include <windows.h>

#include <filesystem>

#include "platform/result.hpp"

namespace platform::win32 {

// Opens the regular file at `path` itself: a link in its place is opened as
// the link (never its target) and refused, and so is a directory (both
// InvalidData, naming the path). `disposition` is CreateFileW's
// (OPEN_EXISTING, OPEN_ALWAYS). The handle is not inheritable, so a child
// started meanwhile never holds it.
Result<HANDLE> open_regular_no_follow(const std::filesystem::path& path, DWORD access,
                                      DWORD disposition);

}  // namespace platform::win32
