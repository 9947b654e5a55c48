// The hook of on_fatal_signal(), shared by the platforms' fault handlers.

#include <atomic>

#include "fatal_signal_os.hpp"
#include "platform/fatal_signal.hpp"

namespace platform {

namespace {

std::atomic<void (*)()> g_hook{nullptr};

}  // namespace

void detail::run_fault_hook() {
  if (void (*hook)() = g_hook.load()) {
    hook();
  }
}

void on_fatal_signal(void (*hook)()) {
  g_hook = hook;
  detail::install_fault_handlers();
}

}  // namespace platform
