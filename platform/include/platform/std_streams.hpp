#pragma once

// The process's own standard streams as raw bytes (binary mode on Win32:
// no newline translation), without stdio buffering.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Reads standard input to its end, but at most `limit` + 1 bytes, so a
// caller can tell an input longer than `limit` from one of exactly `limit`.
Result<std::string> read_stdin(std::size_t limit);

// True when standard input / standard output is an interactive terminal (a
// console on Win32).
bool stdin_is_terminal();
bool stdout_is_terminal();

// The keys that end input typed at such a terminal, for a hint to the user:
// "Ctrl-D" on POSIX, "Ctrl-Z and Enter" on Win32.
const char* end_of_input_keys();

// Writes every byte to standard output / standard error, retrying short
// writes. Nothing is buffered in the process: once this returns, the bytes
// are in the pipe or file.
Status write_stdout(std::string_view bytes);
Status write_stderr(std::string_view bytes);

// Makes sure descriptors 0-2 are open before the process opens anything
// else: a standard stream that the starting process left closed gets the
// null device, opened read-only, so reading it finds the end at once and
// writing to it fails (EBADF). Otherwise the next file opened would take
// the stream's number, and output meant for the stream would go into that
// file; and output that goes nowhere must not count as written. False when
// a stream could not be opened (the process should end at once). Nothing to
// do on Win32: a missing standard handle is never reused, and writing to one
// fails as well.
bool guard_standard_streams();

// From now on a write into a pipe whose reader has gone fails with an error
// (EPIPE) instead of ending the whole process with SIGPIPE. Processes started
// later still get the default action. Nothing to do on Win32.
void report_broken_pipes_as_errors();

}  // namespace platform
