/*
 * Names and identifies the calling thread and prints its call stack, with the differences between
 * platforms settled by the preprocessor. A name is shortened to the platform's limit, on a
 * character boundary, before it is set.
 */
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/thread.hpp"

namespace platform {

namespace {

// Longest prefix of at most max bytes that does not end inside a UTF-8
// character.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) {
    return s;
  }
  std::size_t end = max;
  // s[end] is the first byte left out. For "aé" (61 C3 A9) and max 2 it is the continuation byte
  // A9, so end moves back to 1 and the result is "a".
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  return s.substr(0, end);
}

}  // namespace

void set_current_thread_name(std::string_view name) {
#if defined(__linux__)
  constexpr std::size_t kMax = 15;  // the kernel's limit without the NUL
#else
  constexpr std::size_t kMax = 63;
#endif
  // Holds the longest cut, 63 bytes, plus the NUL, which copy does not add.
  char buf[64];
  std::string_view cut = utf8_prefix(name, kMax);
  cut.copy(buf, cut.size());
  buf[cut.size()] = '\0';
#if defined(__APPLE__)
  pthread_setname_np(buf);
#else
  pthread_setname_np(pthread_self(), buf);
#endif
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) {
    return {};
  }
  return buf;
}

std::uint64_t current_thread_id() {
#if defined(__linux__)
  // The kernel's id for the thread, as shown by system tools, not the pthread_self handle.
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
  std::uint64_t id = 0;
  pthread_threadid_np(nullptr, &id);
  return id;
#endif
}

std::string current_thread_backtrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  if (n <= 0) {
    return {};
  }
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += std::to_string(i);
    out += ": ";
    // backtrace_symbols returns null when it cannot allocate; the frames are then still numbered.
    out += symbols != nullptr ? symbols[i] : "?";
    out += '\n';
  }
  // The array and its strings are one allocation, so the strings must not be freed separately.
  std::free(symbols);
  return out;
}

}  // namespace platform
