#pragma once

// The calling thread as the operating system sees it: its name and its id.
// One implementation file per platform (thread_posix.cpp, thread_win32.cpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Gives the calling thread an OS-visible name (debuggers, /proc, ps). Best
// effort: failures are ignored. Where the OS limits the length (Linux: 15
// bytes) the name is cut at the last whole UTF-8 character that fits; on
// Windows the whole name is set (SetThreadDescription, when available).
void set_current_thread_name(std::string_view name);

// The calling thread's OS name as set_current_thread_name left it (possibly
// shortened); empty when the platform keeps none.
std::string current_thread_name();

// The OS's numeric id of the calling thread: gettid() on Linux,
// GetCurrentThreadId() on Windows.
std::uint64_t current_thread_id();

// A best-effort stack backtrace of the calling thread, one frame per line,
// each line ending in a line feed. Empty when the platform offers none.
std::string current_thread_backtrace();

}  // namespace platform
