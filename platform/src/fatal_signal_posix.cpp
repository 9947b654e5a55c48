// Faults on POSIX: sigaction with SA_ONSTACK, so that the handler runs on
// the thread's alternate stack where it has one (a stack overflow leaves no
// room on the thread's own).

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>

#include "fatal_signal_os.hpp"
#include "platform/fatal_signal.hpp"

namespace platform {

namespace {

extern "C" void on_fault(int sig) {
  detail::run_fault_hook();
  // SA_RESETHAND has put back the default action: raised again, the signal
  // ends the process as the fault would have.
  ::raise(sig);
}

// The calling thread's alternate stack; switched off before it is freed.
struct FaultStack {
  std::unique_ptr<char[]> memory;

  FaultStack() {
    // The hook writes the report so far and a case's capture: more than
    // the system's minimum.
    const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 256 * 1024);
    memory = std::make_unique<char[]>(size);
    stack_t stack{};
    stack.ss_sp = memory.get();
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
      memory.reset();
    }
  }
  FaultStack(const FaultStack&) = delete;
  FaultStack& operator=(const FaultStack&) = delete;
  ~FaultStack() {
    if (memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
  }
};

}  // namespace

void detail::install_fault_handlers() {
  struct sigaction action {};
  action.sa_handler = on_fault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    ::sigaction(sig, &action, nullptr);
  }
}

void give_thread_a_fault_stack() {
  thread_local FaultStack stack;
}

}  // namespace platform
