/*
 * Runs a child process with its output piped and gathers what it writes while the caller goes on.
 * One thread per output stream appends to a buffer under mu_ and signals cv_; the waits look at
 * the text again on each wake. The exit code is kept in exit_code_ once known, and it is used
 * without the lock, so the calls that stop, wait for or query the child belong on one thread.
 */
#include "test_support/background.hpp"

#include <algorithm>

#include "test_support/text.hpp"

namespace test_support {

Background::Background(platform::Child child, std::optional<std::string> input)
    : child_(std::move(child)) {
  auto out = child_.take_stdout();
  auto err = child_.take_stderr();
  // The threads capture `this`, so the object must stay at its address while they run; start()
  // puts it on the heap for that.
  reader_ = std::thread([this, out = std::move(out)]() mutable {
    collect(out ? std::move(*out) : platform::PipeReader(), true);
  });
  err_reader_ = std::thread([this, err = std::move(err)]() mutable {
    collect(err ? std::move(*err) : platform::PipeReader(), false);
  });
  if (auto in = child_.take_stdin()) {
    // Writing has its own thread because a large input can fill the pipe while the child is itself
    // blocked on output. Closing gives the child its end of input.
    writer_ = std::thread([in = std::move(*in), input = std::move(input)]() mutable {
      if (input) {
        (void)in.write_all(*input);  // a child that exits without reading is no error
      }
      in.close();
    });
  }
}

platform::Result<std::unique_ptr<Background>> Background::start(platform::Command cmd,
                                                                std::optional<std::string> input) {
  cmd.in = input ? platform::Stdio::Pipe : platform::Stdio::Null;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  auto child = platform::Child::spawn(cmd);
  if (!child) {
    return child.error();
  }
  return std::make_unique<Background>(std::move(child).value(), std::move(input));
}

Background::~Background() {
  stop();
}

// Appends everything `pipe` delivers to stdout's or stderr's buffer; the end
// of stdout is noted, so that waits for text that will never come end early.
void Background::collect(platform::PipeReader pipe, bool is_stdout) {
  char buf[8192];
  for (;;) {
    auto n = pipe.is_open() ? pipe.read(buf) : platform::Result<std::size_t>(std::size_t{0});
    // Taken before the lock, so that waiting for mu_ does not make the text look later than it
    // was.
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    // A read error ends the stream just as an empty read does.
    if (!n || n.value() == 0) {
      if (is_stdout) {
        eof_ = true;
      }
      cv_.notify_all();
      return;
    }
    if (is_stdout) {
      out_.append(buf, n.value());
      // Pairs the length of out_ after this read with its time, so the lengths rise and arrival()
      // can search them.
      out_reads_.emplace_back(out_.size(), now);
    } else {
      err_.append(buf, n.value());
    }
    cv_.notify_all();
  }
}

void Background::join_threads() {
  for (auto* t : {&reader_, &err_reader_, &writer_}) {
    if (t->joinable()) {
      t->join();
    }
  }
}

void Background::stop(const platform::StopPolicy& policy) {
  // A known exit code means the child is already collected, so a second stop() only joins what is
  // left.
  if (!exit_code_) {
    auto stopped = child_.stop(policy);
    exit_code_ = stopped ? stopped.value().status.code() : -1;
  }
  join_threads();
}

bool Background::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return contains(out_, text) || eof_; });
  return contains(out_, text);
}

bool Background::wait_for_count(const std::string& text, std::size_t count,
                                std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return occurrences(out_, text) >= count || eof_; });
  return occurrences(out_, text) >= count;
}

std::optional<Background::Clock::time_point> Background::arrival(const std::string& text,
                                                                 std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return contains(out_, text) || eof_; });
  const std::size_t pos = out_.find(text);
  if (pos == std::string::npos) {
    return std::nullopt;
  }
  // The text has arrived when its last byte has. With reads "one\n" and "two\n" the recorded
  // lengths are 4 and 8; "two\n" ends at 8, so the second read's time is returned.
  const std::size_t end = pos + text.size();
  auto read = std::find_if(out_reads_.begin(), out_reads_.end(),
                           [&](const auto& r) { return r.first >= end; });
  return read->second;  // the reads cover all of out_
}

std::string Background::output() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Background::errors() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Background::wait_for_error(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The end of stderr is not noted, so text that never comes costs the whole limit.
  return cv_.wait_for(lock, limit, [&] { return contains(err_, text); });
}

std::optional<int> Background::wait_exit(std::chrono::milliseconds limit) {
  if (exit_code_) {
    return exit_code_;
  }
  auto status = child_.wait_for(limit);
  if (!status || !status.value()) {
    return std::nullopt;
  }
  exit_code_ = status.value()->code();
  // Joining reads both streams to their end, so output() and errors() are complete after an exit
  // code from here.
  join_threads();
  return exit_code_;
}

bool Background::running() {
  if (exit_code_) {
    return false;
  }
  // A failed query counts as still running. The threads are not joined here; stop() does that, at
  // the latest from the destructor.
  auto status = child_.try_wait();
  if (status && status.value()) {
    exit_code_ = status.value()->code();
    return false;
  }
  return true;
}

}  // namespace test_support
