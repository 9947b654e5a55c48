#pragma once

// How a case fails: the check failure raised by the checks, the failure
// header written where the failing thread's output goes, and the name the
// header gives the thread.

#include <source_location>
#include <string>
#include <string_view>

#include "harness/check.hpp"

namespace harness::failure {

// Raised by harness::fail; the header has already been written.
struct CheckFailure {
  std::string message;
};

// The name failure headers give the calling thread ("<unnamed>" unless set).
// The view must outlive the thread's use of it.
void set_thread_name(std::string_view name);
std::string_view thread_name();

// The failure header for a failure of the calling thread: a line feed, the
// "thread '...' (id) failed at file:line:col:" line, the message and a line
// feed; then the backtrace hint after the first header of the process, or a
// backtrace after every header when HARNESS_BACKTRACE asks for one.
std::string header(std::string_view message, const SourcePos& pos);

// Writes header() to the calling thread's captured output, or to standard
// error when it is not capturing.
void report(std::string_view message, const SourcePos& pos);

// The harness's own unrecoverable error: the header naming the calling
// thread on standard error, then the process ends with status 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace harness::failure
