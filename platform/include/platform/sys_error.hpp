#pragma once

#include <string>
#include <string_view>

namespace platform {

// What went wrong, independent of the OS code that reported it.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  BrokenPipe,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Other,
};

std::string_view kind_name(ErrorKind kind);

// A failure reported by the operating system (or raised by this layer with a
// text of its own). It carries the kind, the OS code when there is one and the
// OS message, and has two renderings:
//   debug():   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//              Custom { kind: AlreadyExists, error: "too many temporary files exist" }
//   display(): No such file or directory (os error 2)
//              too many temporary files exist
class SysError {
 public:
  // An error with an OS code; the message is looked up from the code.
  static SysError from_os(int os_code);
  // The calling thread's last OS error (errno on POSIX, GetLastError on Win32).
  static SysError last_os_error();
  // An error of this layer's own, without an OS code.
  static SysError custom(ErrorKind kind, std::string text);

  ErrorKind kind() const { return kind_; }
  bool has_os_code() const { return has_os_code_; }
  int os_code() const { return os_code_; }
  const std::string& message() const { return message_; }

  // Returns a copy whose text names the path or operation it concerns.
  SysError with_context(std::string_view context) const;

  std::string debug() const;
  std::string display() const;

 private:
  SysError(ErrorKind kind, bool has_os_code, int os_code, std::string message)
      : kind_(kind), has_os_code_(has_os_code), os_code_(os_code), message_(std::move(message)) {}

  ErrorKind kind_;
  bool has_os_code_;
  int os_code_;
  std::string message_;
  std::string context_;
};

}  // namespace platform
