// Linked into every Windows executable of the project (see
// cmake/WindowsExecutables.cmake). When PELM_STARTED_MARKER names a file, the
// program creates it before any other code of its own runs, then removes the
// variable, so that the programs it starts do not see it. scripts/wine-run.sh
// tells by it a program that Wine failed to start at all from one that ran
// (and finds the variable's name in the program to know it is one of these).

#include <windows.h>

#include <cstdlib>

namespace {

// Before the constructors of default priority, binary_stdio.cpp's included.
__attribute__((constructor(101))) void create_started_marker() {
  static char path[32768];
  const DWORD n = GetEnvironmentVariableA("PELM_STARTED_MARKER", path, sizeof path);
  if (n == 0 || n >= sizeof path) {
    return;
  }
  HANDLE h =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
  }
  _putenv("PELM_STARTED_MARKER=");
  SetEnvironmentVariableA("PELM_STARTED_MARKER", nullptr);
}

}  // namespace
