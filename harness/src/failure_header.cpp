/*
 * Composes the header that announces a failure and delivers it through the capture layer, or
 * directly to standard error when the process is about to end. The header is built on the failing
 * thread, because the name, the id and the backtrace are all taken from the calling thread. A
 * check failure is reported first and thrown afterwards, so the backtrace still shows where it
 * happened.
 */
#include "failure_header.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "capture.hpp"
#include "platform/leftovers.hpp"
#include "platform/thread.hpp"

namespace harness {

namespace failure {

namespace {

thread_local std::string_view t_thread_name = "<unnamed>";
std::atomic<bool> g_hint_written{false};

bool backtrace_wanted() {
  const char* v = std::getenv("HARNESS_BACKTRACE");
  return v != nullptr && std::string_view(v) != "0";
}

}  // namespace

void set_thread_name(std::string_view name) {
  t_thread_name = name;
}

std::string_view thread_name() {
  return t_thread_name;
}

std::string header(std::string_view message, const SourcePos& pos) {
  std::string out;
  out.reserve(message.size() + 128);
  out += "\nthread '";
  out += t_thread_name;
  out += "' (";
  out += std::to_string(platform::current_thread_id());
  out += ") failed at ";
  out += pos.file != nullptr ? pos.file : "<unknown>";
  out += ':';
  out += std::to_string(pos.line);
  out += ':';
  out += std::to_string(pos.column);
  out += ":\n";
  out += message;
  out += '\n';
  if (backtrace_wanted()) {
    out += "stack backtrace:\n";
    out += platform::current_thread_backtrace();
  } else if (!g_hint_written.exchange(true)) {
    out += "note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n";
  }
  return out;
}

void report(std::string_view message, const SourcePos& pos) {
  capture::write_stderr(header(message, pos));
}

void fatal(std::string_view message, std::source_location where) {
  std::string text = header(message, SourcePos{where.file_name(), where.line(), where.column()});
  std::fwrite(text.data(), 1, text.size(), stderr);
  // _Exit need not flush stdio buffers, so the text is pushed out here.
  std::fflush(stderr);
  // Cases already running end with the process; so does what they started.
  platform::end_leftovers();
  std::_Exit(101);
}

}  // namespace failure

void fail(std::string message, SourcePos pos) {
  // The report must come before the throw, which moves `message` away.
  failure::report(message, pos);
  throw failure::CheckFailure{std::move(message)};
}

}  // namespace harness
