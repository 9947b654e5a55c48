#pragma once

// The report's destination: standard output, coloured through the platform's
// terminal colouring; and the optional log file.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/terminal.hpp"
#include "report.hpp"

namespace harness {

// A failure to write throws OutputBroken, which ends the process with
// io_error once running cases have ended.
class StdoutSink final : public ReportSink {
 public:
  explicit StdoutSink(std::unique_ptr<platform::Colorizer> colorizer)
      : colorizer_(std::move(colorizer)) {}

  void write(std::string_view text) override;
  void set_colour(Colour colour) override;
  void reset_colour() override;
  void flush() override;

  // A line was left open on standard output (the log-file warning): the next
  // write starts with a line break unless it brings its own.
  void leave_line_open() { line_open_ = true; }

  // While collecting, write() and flush() keep the text, in order, for
  // take_collected() instead of writing it: the runner writes it with
  // write_now() outside its lock. Only without colours, whose changes
  // cannot wait for the text around them.
  bool can_collect() const { return colorizer_ == nullptr; }
  void set_collecting(bool on) { collecting_ = on; }
  std::string take_collected() { return std::exchange(collected_, std::string()); }
  static void write_now(std::string_view text);

 private:
  std::unique_ptr<platform::Colorizer> colorizer_;
  bool line_open_ = false;
  bool collecting_ = false;
  std::string collected_;
};

class LogFile {
 public:
  // Creates or empties the file; failure throws OutputBroken as above.
  explicit LogFile(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  void write(std::string_view text);

 private:
  std::FILE* file_;
};

// Ends the process after a failed report or log write: "error: io error when
// listing tests: ..." on standard error, status 101.
[[noreturn]] void io_error(int os_error);

}  // namespace harness
