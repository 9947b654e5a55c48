/*
 * Writes report text to standard output or a log file through C stdio, turning failed writes and
 * flushes into OutputBroken with the errno of that moment. Both sinks consult one atomic flag
 * before each operation, so a single close_report() silences them together from whichever thread
 * calls it. The functions that end the process report on standard error, which that flag does not
 * affect.
 */
#include "console_output.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/leftovers.hpp"
#include "platform/sys_error.hpp"

namespace harness {

void write_error_line(std::string_view message) {
  const std::string line = "error: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void refuse(std::string_view message) {
  write_error_line(message);
  std::exit(101);
}

void io_error(int os_error) {
  write_error_line("io error when listing tests: " + platform::SysError::from_os(os_error).debug());
  // Cases given up on after a broken report may still be running.
  platform::end_leftovers();
  // _Exit skips static destructors and atexit handlers, which could pull state from under cases
  // still running.
  std::_Exit(101);
}

namespace {

// Set once by close_report(); read before every piece of text.
std::atomic<bool> g_closed{false};

bool closed() {
  return g_closed.load();
}

}  // namespace

void close_report() {
  g_closed.store(true);
}

StdoutSink::StdoutSink(std::unique_ptr<platform::Colorizer> colorizer)
    : colorizer_(std::move(colorizer)) {}

void StdoutSink::write(std::string_view text) {
  if (text.empty() || closed()) {
    return;
  }
  if (line_open_) {
    // Cleared before the nested call, which would otherwise recurse without end. After an open
    // line, "ok" is written as "\n" then "ok", while "\nok" goes out unchanged.
    line_open_ = false;
    if (text.front() != '\n') {
      write("\n");
    }
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw OutputBroken{errno};
  }
}

void StdoutSink::set_color(TextColor color) {
  if (colorizer_ && !closed()) {
    colorizer_->set_foreground(static_cast<int>(color));
  }
}

void StdoutSink::reset_color() {
  if (colorizer_ && !closed()) {
    colorizer_->reset();
  }
}

void StdoutSink::flush() {
  // fwrite may only have filled the buffer, so a full disk or closed pipe can first show up here.
  if (!closed() && std::fflush(stdout) != 0) {
    throw OutputBroken{errno};
  }
}

LogFile::LogFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) {
    throw OutputBroken{errno};
  }
}

LogFile::~LogFile() {
  std::fclose(file_);
}

void LogFile::write(std::string_view text) {
  if (closed()) {
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    throw OutputBroken{errno};
  }
}

void LogFile::flush() {
  if (!closed() && std::fflush(file_) != 0) {
    throw OutputBroken{errno};
  }
}

}  // namespace harness
