#pragma once

// The report's destination: standard output, colored through the platform's
// terminal coloring; and the optional log file.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/terminal.hpp"
#include "report.hpp"

namespace harness {

// Every piece of text is handed to standard output as it comes and made
// visible by flush(): nothing is collected or held back, so what was
// reported is on its way to the reader however the process ends. A failure
// to write throws OutputBroken, which ends the process with io_error once
// running cases have ended.
class StdoutSink final : public ReportSink {
 public:
  explicit StdoutSink(std::unique_ptr<platform::Colorizer> colorizer);
  StdoutSink(const StdoutSink&) = delete;
  StdoutSink& operator=(const StdoutSink&) = delete;

  void write(std::string_view text) override;
  void set_color(TextColor color) override;
  void reset_color() override;
  void flush() override;

  // A line was left open on standard output (the log-file warning): the next
  // write starts with a line break unless it brings its own.
  void leave_line_open() { line_open_ = true; }

 private:
  std::unique_ptr<platform::Colorizer> colorizer_;
  bool line_open_ = false;
};

// The process is on its way out (an interrupt): from now on the report and
// the log file take no more text, so that a case ended by the clean-up that
// follows is not reported as failed. It never waits, not even for a write
// that a reader who stopped reading holds up: that write goes on (its text
// was reported before) and is cut off by the end of the process.
void close_report();

// The log file's text (make_log_writer): plain, without colors.
class LogFile final : public ReportSink {
 public:
  // Creates or empties the file; failure throws OutputBroken as above.
  explicit LogFile(const std::string& path);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() override;

  void write(std::string_view text) override;
  void set_color(TextColor) override {}
  void reset_color() override {}
  void flush() override;

 private:
  std::FILE* file_;
};

// Ends the process after a failed report or log write: "error: io error when
// listing tests: ..." on standard error, status 101.
[[noreturn]] void io_error(int os_error);

// Writes "error: " and `message` as one line to standard error, flushed.
void write_error_line(std::string_view message);

// write_error_line(message), then ends the process with status 101: the
// harness refusing its command line, its environment or its cases.
[[noreturn]] void refuse(std::string_view message);

}  // namespace harness
