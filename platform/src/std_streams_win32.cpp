// The standard streams through their Win32 handles: no C runtime buffering
// and no newline translation. Text written to a console is converted from
// UTF-8 and written with WriteConsoleW, so that it shows correctly whatever
// the console's code page.

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/std_streams.hpp"
#include "utf16_win32.hpp"

namespace platform {
namespace {

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

Status write_handle(DWORD std_id, std::string_view bytes) {
  HANDLE h = GetStdHandle(std_id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    // No such stream: output that goes nowhere is not written.
    return SysError::from_os(static_cast<int>(ERROR_INVALID_HANDLE));
  }
  if (is_console(h)) {
    std::wstring text = win32::widen_lossy(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      DWORD written = 0;
      if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) {
        return SysError::last_os_error();
      }
      rest.remove_prefix(written);
    }
    return ok_status();
  }
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      return SysError::last_os_error();
    }
    bytes.remove_prefix(written);
  }
  return ok_status();
}

}  // namespace

Result<std::string> read_stdin(std::size_t limit) {
  std::string data;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return data;  // no standard input: nothing to read
  }
  char buf[65536];
  while (data.size() <= limit) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit + 1 - data.size()));
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) {
        break;  // the writer closed its end
      }
      return SysError::from_os(static_cast<int>(code)).with_context("standard input");
    }
    if (got == 0) {
      break;
    }
    data.append(buf, got);
  }
  return data;
}

bool stdin_is_terminal() {
  return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

bool stdout_is_terminal() {
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

const char* end_of_input_keys() {
  return "Ctrl-Z and Enter";
}

bool guard_standard_streams() {
  return true;
}

void report_broken_pipes_as_errors() {}

Status write_stdout(std::string_view bytes) {
  return write_handle(STD_OUTPUT_HANDLE, bytes);
}

Status write_stderr(std::string_view bytes) {
  return write_handle(STD_ERROR_HANDLE, bytes);
}

}  // namespace platform
