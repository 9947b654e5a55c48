// Faults on Windows: the C runtime's signals.

#include <csignal>
#include <initializer_list>

#include "fatal_signal_os.hpp"
#include "platform/fatal_signal.hpp"

namespace platform {

namespace {

extern "C" void on_fault(int sig) {
  detail::run_fault_hook();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void detail::install_fault_handlers() {
  for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) {
    std::signal(sig, on_fault);
  }
}

void give_thread_a_fault_stack() {}

}  // namespace platform
