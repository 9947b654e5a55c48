/*
 * Turns Win32 error codes into SysError objects: the code is sorted into a portable kind, the
 * system's text for it is fetched as UTF-8, and both are stored with the original number.
 * last_os_error must run before another API call replaces the thread's last error.
 */
#include <windows.h>

#include <string>

#include "platform/sys_error.hpp"
#include "utf16_win32.hpp"

namespace platform {
namespace {

ErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_MOD_NOT_FOUND:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    // Despite its name, this is also what a write reports once the reading end of a pipe is
    // closing.
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return ErrorKind::BrokenPipe;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_IO_PENDING:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ErrorKind::WouldBlock;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_EXE_FORMAT:
      return ErrorKind::InvalidInput;
    case ERROR_INVALID_DATA:
      return ErrorKind::InvalidData;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      return ErrorKind::TimedOut;
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::Interrupted;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ErrorKind::Unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

// The system's text for a code, in UTF-8, without the trailing line break
// and full stop padding that FormatMessage adds.
std::string message_of(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 untouched,
  // which matters because no arguments are supplied for them.
  DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (len > 0 && buf != nullptr) {
    // "Access is denied.\r\n" becomes "Access is denied."; the full stop itself is kept.
    while (len > 0 && (buf[len - 1] == L'\r' || buf[len - 1] == L'\n' || buf[len - 1] == L' ')) {
      --len;
    }
    text = win32::narrow(std::wstring_view(buf, len));
  }
  if (buf != nullptr) {
    LocalFree(buf);
  }
  // Covers a code the system has no text for as well as a text that was nothing but spaces and
  // line breaks.
  if (text.empty()) {
    text = "Unknown error " + std::to_string(code);
  }
  return text;
}

}  // namespace

SysError SysError::from_os(int os_code) {
  // A code above INT_MAX arrives as a negative int; the cast restores its 32 bits for the lookups.
  DWORD code = static_cast<DWORD>(os_code);
  return SysError(kind_of(code), true, os_code, message_of(code));
}

SysError SysError::last_os_error() {
  return from_os(static_cast<int>(GetLastError()));
}

}  // namespace platform
