#pragma once

// Writes to a pipe or FIFO whose reader is gone must fail with EPIPE instead
// of killing the whole process with SIGPIPE. While a NoSigpipe is alive the
// calling thread has SIGPIPE blocked; a SIGPIPE raised meanwhile by this
// thread is consumed before the old mask is restored. A process that ignores
// SIGPIPE altogether (report_broken_pipes_as_errors) needs none of this, and
// its writes skip the four extra system calls.

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "io_posix.hpp"

namespace platform::detail {

// Set once SIGPIPE is ignored for the whole process.
inline std::atomic<bool> sigpipe_ignored{false};

class NoSigpipe {
 public:
  NoSigpipe() {
    if (sigpipe_ignored.load(std::memory_order_relaxed)) {
      return;
    }
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_) == 0;
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;
  ~NoSigpipe() {
    if (!blocked_) {
      return;
    }
    if (!already_pending_) {
      int saved = errno;
      struct timespec zero {};
      retry_eintr([&] { return sigtimedwait(&pipe_set_, nullptr, &zero); });
      errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_set_;
  sigset_t old_;
  bool already_pending_ = false;
  bool blocked_ = false;
};

}  // namespace platform::detail
