// Faults on Windows: the C runtime's signals.

#include <atomic>
#include <csignal>

#include "platform/fatal_signal.hpp"

namespace platform {

namespace {

std::atomic<void (*)()> g_hook{nullptr};

extern "C" void on_fault(int sig) {
  if (void (*hook)() = g_hook.load()) {
    hook();
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void on_fatal_signal(void (*hook)()) {
  g_hook = hook;
  for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) {
    std::signal(sig, on_fault);
  }
}

void give_thread_a_fault_stack() {}

}  // namespace platform
