/*
 * Writes report text to standard output, either directly or through a buffer that write() fills
 * and deliver() empties. The buffer is guarded by mutex_, but the slow write happens with it
 * released, and writing_ keeps a second thread from writing at the same time. Failed writes raise
 * OutputBroken with errno, which deliver() returns instead of throwing. On the way out of the
 * process, the static functions find the sink through g_registered and close it; they lock
 * g_registered_mutex first and mutex_ second. LogFile is the unbuffered counterpart for a file of
 * its own.
 */
#include "console_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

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
  // _Exit runs no static destructors, so cases still running do not lose objects under them.
  std::_Exit(101);
}

namespace {

// The sink of the run, for take_last_words(); guarded by g_registered_mutex,
// which its destructor takes too.
std::mutex g_registered_mutex;
StdoutSink* g_registered = nullptr;

// Takes `lock`'s mutex: waiting for it when `may_wait`, else only when it is
// free at this moment.
bool acquire(std::unique_lock<std::mutex>& lock, bool may_wait) {
  // In a fatal signal the interrupted thread may itself hold the mutex, and waiting for it would
  // never end.
  if (!may_wait) {
    return lock.try_lock();
  }
  lock.lock();
  return true;
}

}  // namespace

StdoutSink::StdoutSink(std::unique_ptr<platform::Colorizer> colorizer, bool batched)
    : colorizer_(std::move(colorizer)), batched_(batched) {
  std::lock_guard lock(g_registered_mutex);
  g_registered = this;
}

StdoutSink::~StdoutSink() {
  std::lock_guard lock(g_registered_mutex);
  // A sink constructed later may have taken the registration, which must then stay.
  if (g_registered == this) {
    g_registered = nullptr;
  }
}

void StdoutSink::write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (line_open_) {
    // Cleared before the nested call, which would otherwise recurse without end. The line break
    // takes the same route as the text, so their order holds.
    line_open_ = false;
    if (text.front() != '\n') {
      write("\n");
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (collecting_) {
      if (closed_) {
        return;
      }
      // The age counts from the first waiting byte; later appends do not restart it, so steady
      // small writes cannot postpone delivery.
      if (collected_.empty() && batched_) {
        since_ = Clock::now();
      }
      collected_.append(text);
      return;
    }
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw OutputBroken{errno};
  }
}

void StdoutSink::set_collecting(bool on) {
  std::lock_guard lock(mutex_);
  collecting_ = on;
}

// The caller holds mutex_. With batching, 10 bytes become due after 100 ms, while 65536 bytes are
// due at once.
bool StdoutSink::due_locked() const {
  return !batched_ || collected_.size() >= kBatchBytes || Clock::now() - since_ >= kBatchAge;
}

std::optional<OutputBroken> StdoutSink::deliver(bool force, bool wait) {
  std::unique_lock lock(mutex_);
  if (writing_) {
    if (!wait) {
      // The request is left for the writing thread, whose loop checks it again after its current
      // batch.
      force_asked_ = force_asked_ || force;
      return std::nullopt;
    }
    idle_.wait(lock, [&] { return !writing_; });
  }
  writing_ = true;
  std::optional<OutputBroken> failed;
  // Checked again after each batch, because other threads may add text or ask for force while the
  // lock is released.
  while (!closed_ && !collected_.empty() && (force || force_asked_ || due_locked())) {
    const std::string text = std::exchange(collected_, std::string());
    lock.unlock();
    try {
      write_now(text);
    } catch (const OutputBroken& e) {
      // Caught so that writing_ is still cleared and waiters are woken below; otherwise they would
      // wait for a write that has already ended.
      failed = e;
    }
    lock.lock();
    if (failed) {
      break;
    }
  }
  writing_ = false;
  force_asked_ = false;
  idle_.notify_all();
  return failed;
}

StdoutSink::Waiting StdoutSink::waiting() const {
  std::lock_guard lock(mutex_);
  if (collected_.empty() || closed_) {
    return {};
  }
  if (!batched_) {
    return {true, std::nullopt};
  }
  return {due_locked(), since_ + kBatchAge};
}

std::string StdoutSink::take_last_words(bool may_wait) {
  std::unique_lock registered(g_registered_mutex, std::defer_lock);
  if (!acquire(registered, may_wait) || g_registered == nullptr) {
    return {};
  }
  StdoutSink& sink = *g_registered;
  std::unique_lock lock(sink.mutex_, std::defer_lock);
  if (!acquire(lock, may_wait)) {
    return {};
  }
  // Text being written precedes what is still collected, so taking the rest early would break the
  // order. After two seconds the wait is given up and nothing is taken.
  if (sink.writing_ && !(may_wait && sink.idle_.wait_for(lock, std::chrono::seconds(2),
                                                         [&] { return !sink.writing_; }))) {
    return {};
  }
  // From here write() drops collected text and deliver() starts no further batch, so nothing can
  // follow the last words.
  sink.closed_ = true;
  return std::exchange(sink.collected_, std::string());
}

void StdoutSink::write_last_words(bool may_wait) {
  const std::string text = take_last_words(may_wait);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdoutSink::write_now(std::string_view text) {
  // The flush is part of the check, since fwrite may only fill the stdio buffer and the real error
  // then shows up on flushing.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw OutputBroken{errno};
  }
}

void StdoutSink::set_color(TextColor color) {
  if (colorizer_) {
    colorizer_->set_foreground(static_cast<int>(color));
  }
}

void StdoutSink::reset_color() {
  if (colorizer_) {
    colorizer_->reset();
  }
}

void StdoutSink::flush() {
  if (std::lock_guard lock(mutex_); collecting_) {
    return;  // deliver() writes it
  }
  if (std::fflush(stdout) != 0) {
    throw OutputBroken{errno};
  }
}

LogFile::LogFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  // Throwing from the constructor means the destructor does not run, so fclose never sees the null
  // pointer.
  if (file_ == nullptr) {
    throw OutputBroken{errno};
  }
}

LogFile::~LogFile() {
  std::fclose(file_);
}

void LogFile::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    throw OutputBroken{errno};
  }
}

void LogFile::flush() {
  if (std::fflush(file_) != 0) {
    throw OutputBroken{errno};
  }
}

}  // namespace harness
