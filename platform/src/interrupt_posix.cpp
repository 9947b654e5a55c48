// Interrupts on POSIX: the handler only writes the signal's number into a
// pipe (all it may safely do); a thread of its own reads it, runs the
// cleanup and ends the process with the same signal at its default action.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "io_posix.hpp"
#include "platform/interrupt.hpp"

namespace platform {

namespace {

std::atomic<void (*)()> g_cleanup{nullptr};
int g_pipe[2] = {-1, -1};

extern "C" void note_interrupt(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  (void)::write(g_pipe[1], &byte, 1);
  errno = saved;
}

[[noreturn]] void watch() {
  unsigned char byte = 0;
  while (detail::retry_eintr([&] { return ::read(g_pipe[0], &byte, 1); }) != 1) {
  }
  if (void (*cleanup)() = g_cleanup.load()) {
    cleanup();
  }
  const int sig = byte;
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached unless the signal is ignored after all
}

}  // namespace

void on_interrupt(void (*cleanup)()) {
  g_cleanup = cleanup;
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
      return;  // interrupts keep their default action
    }
    // A burst of signals must never block the handler.
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(watch).detach();
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      ::sigaction(sig, &action, nullptr);
    }
  });
}

}  // namespace platform
