#pragma once

// The report's destination: standard output, colored through the platform's
// terminal coloring; and the optional log file.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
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
  using Clock = std::chrono::steady_clock;
  // Collected text waiting this long, or this much of it, is due (batched).
  static constexpr std::chrono::milliseconds kBatchAge{100};
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  // `batched`: standard output is a pipe or a file, read by a program rather
  // than watched on a terminal, and nothing else writes into it during the
  // run: collected text is written in batches (see deliver()).
  StdoutSink(std::unique_ptr<platform::Colorizer> colorizer, bool batched);
  StdoutSink(const StdoutSink&) = delete;
  StdoutSink& operator=(const StdoutSink&) = delete;
  ~StdoutSink() override;

  void write(std::string_view text) override;
  void set_color(TextColor color) override;
  void reset_color() override;
  void flush() override;

  // A line was left open on standard output (the log-file warning): the next
  // write starts with a line break unless it brings its own.
  void leave_line_open() { line_open_ = true; }

  // While collecting, write() and flush() keep the text, in order, for
  // deliver() instead of writing it, so that the runner writes it outside
  // its lock. Only without colors, whose changes cannot wait for the text
  // around them.
  bool can_collect() const { return colorizer_ == nullptr; }
  void set_collecting(bool on);

  // Writes the collected text when it is due: at once unless batched;
  // batched, once kBatchBytes are waiting or the oldest waiting byte is
  // kBatchAge old; with `force`, whatever is waiting. A thread that finds
  // another one writing leaves its text to that one (which writes it when
  // due), unless `wait`: then it waits for that write to end first. Any
  // thread may call it; the result is a write's failure.
  std::optional<OutputBroken> deliver(bool force, bool wait);
  // The collected text not yet written: whether it is due now, and when it
  // becomes due by its age (none when nothing waits, or not batched).
  struct Waiting {
    bool due = false;
    std::optional<Clock::time_point> due_at;
  };
  Waiting waiting() const;

  // The process is on its way out (an interrupt, a fatal failure): the
  // collected text not yet written, taken after any write in progress (at
  // most a while: a reader that stopped reading must not keep the process
  // alive); from then on nothing is collected. `may_wait` false (a fatal
  // signal): nothing unless the text is free at that moment.
  static std::string take_last_words(bool may_wait);
  // take_last_words(), written to standard output at once; errors ignored.
  static void write_last_words(bool may_wait);

  static void write_now(std::string_view text);

 private:
  bool due_locked() const;

  std::unique_ptr<platform::Colorizer> colorizer_;
  const bool batched_;
  bool line_open_ = false;

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable idle_;
  bool collecting_ = false;
  bool closed_ = false;   // last words written: nothing more is collected
  bool writing_ = false;  // a thread is writing taken text now
  bool force_asked_ = false;
  std::string collected_;
  Clock::time_point since_;  // when collected_ became non-empty
};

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

}  // namespace harness
