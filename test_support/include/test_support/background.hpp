#pragma once

// A process a test started and leaves running in the background: its stdout
// and stderr are read into buffers on threads of their own, `input`, when
// given, is written to its stdin on a third thread, then stdin is closed.
// Whatever happens to the test, the process is stopped (by its handle, that
// is by its id: killed unless it has ended) and reaped, and the threads are
// joined, when this ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace test_support {

class Background {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes over a started child; its streams that are not piped stay empty.
  explicit Background(platform::Child child, std::optional<std::string> input = std::nullopt);
  // Starts `cmd` with stdout and stderr piped, and stdin piped when `input`
  // is given (else no stdin).
  static platform::Result<std::unique_ptr<Background>> start(
      platform::Command cmd, std::optional<std::string> input = std::nullopt);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until the collected stdout contains `text`; false after `limit`
  // or once stdout ended without it.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Waits until stdout contains `count` occurrences of `text`.
  bool wait_for_count(const std::string& text, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // When the read that completed the first occurrence of `text` on stdout
  // returned; waits at most `limit` for it.
  std::optional<Clock::time_point> arrival(
      const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // What it wrote to stdout so far.
  std::string output();
  // What it wrote to stderr so far.
  std::string errors();
  // Waits until stderr contains `text`; false after `limit`.
  bool wait_for_error(const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Exit code once ended (waits at most `limit`), else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  bool running();
  platform::Child& child() { return child_; }
  // Ends the process by the steps of `policy` (by default it is killed)
  // unless it has been seen to end, reaps it and joins the threads. Later
  // calls do nothing.
  void stop(const platform::StopPolicy& policy = {});

 private:
  void collect(platform::PipeReader pipe, bool is_stdout);
  void join_threads();

  platform::Child child_;
  std::thread reader_;
  std::thread err_reader_;
  std::thread writer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::vector<std::pair<std::size_t, Clock::time_point>> out_reads_;  // end offset, time
  std::string err_;
  bool eof_ = false;
  std::optional<int> exit_code_;
};

}  // namespace test_support
