#include "console_output.hpp"

#include <cerrno>
#include <cstdlib>

#include "platform/leftovers.hpp"
#include "platform/sys_error.hpp"

namespace harness {

void io_error(int os_error) {
  std::string line =
      "error: io error when listing tests: " + platform::SysError::from_os(os_error).debug() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Cases given up on after a broken report may still be running.
  platform::end_leftovers();
  std::_Exit(101);
}

void StdoutSink::write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (line_open_) {
    line_open_ = false;
    if (text.front() != '\n') {
      write("\n");
    }
  }
  if (collecting_) {
    collected_.append(text);
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw OutputBroken{errno};
  }
}

void StdoutSink::write_now(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw OutputBroken{errno};
  }
}

void StdoutSink::set_colour(Colour colour) {
  if (colorizer_) {
    colorizer_->set_foreground(static_cast<int>(colour));
  }
}

void StdoutSink::reset_colour() {
  if (colorizer_) {
    colorizer_->reset();
  }
}

void StdoutSink::flush() {
  if (collecting_) {
    return;  // take_collected() hands it over to be written at once
  }
  if (std::fflush(stdout) != 0) {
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
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    throw OutputBroken{errno};
  }
}

}  // namespace harness
