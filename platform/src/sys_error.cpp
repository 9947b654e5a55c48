/*
 * Builds error values and renders them as text. An error carries a kind, a message and, where
 * present, an OS code and a context naming what was being worked on. The same fields feed both
 * renderings: debug spells out the structure, display gives a plain sentence.
 */
#include "platform/sys_error.hpp"

#include <string>

namespace platform {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::AlreadyExists:
      return "AlreadyExists";
    case ErrorKind::BrokenPipe:
      return "BrokenPipe";
    case ErrorKind::WouldBlock:
      return "WouldBlock";
    case ErrorKind::InvalidInput:
      return "InvalidInput";
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::TimedOut:
      return "TimedOut";
    case ErrorKind::Interrupted:
      return "Interrupted";
    case ErrorKind::Unsupported:
      return "Unsupported";
    case ErrorKind::OutOfMemory:
      return "OutOfMemory";
    case ErrorKind::Other:
      return "Other";
  }
  // Reached only for a value outside the listed enumerators, such as one made by a cast. With no
  // default case, compilers can warn when a new enumerator is not handled.
  return "Other";
}

SysError SysError::custom(ErrorKind kind, std::string text) {
  return SysError(kind, false, 0, std::move(text));
}

// The new context replaces an earlier one instead of adding to it, and the object it is called on
// stays unchanged.
SysError SysError::with_context(std::string_view context) const {
  SysError copy = *this;
  copy.context_ = std::string(context);
  return copy;
}

namespace {

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; line breaks and other control
// characters pass through as they are.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string SysError::debug() const {
  std::string out;
  if (has_os_code_) {
    out = "Os { code: " + std::to_string(os_code_) + ", kind: " + std::string(kind_name(kind_)) +
          ", message: " + debug_quote(message_) + " }";
  } else {
    out = "Custom { kind: " + std::string(kind_name(kind_)) + ", error: " + debug_quote(message_) +
          " }";
  }
  if (!context_.empty()) {
    out += " (" + context_ + ")";
  }
  return out;
}

// Message "No such file", code 2 and context "x" give "No such file (os error 2) (x)".
std::string SysError::display() const {
  std::string out = message_;
  if (has_os_code_) {
    out += " (os error " + std::to_string(os_code_) + ")";
  }
  if (!context_.empty()) {
    out += " (" + context_ + ")";
  }
  return out;
}

}  // namespace platform
