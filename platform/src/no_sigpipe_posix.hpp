#pragma once

// Writes to a pipe or FIFO whose reader is gone must fail with EPIPE instead
// of killing the whole process with SIGPIPE. While a NoSigpipe is alive the
// calling thread has SIGPIPE blocked; a SIGPIPE raised meanwhile by this
// thread is consumed before the old mask is restored.

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace platform::detail {

class NoSigpipe {
 public:
  NoSigpipe() {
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
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
      }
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
