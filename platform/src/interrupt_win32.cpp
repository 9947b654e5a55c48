// Interrupts on Windows: the console runs the handler on a thread of its
// own; it runs the cleanup and ends the process as Ctrl-C would.

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/interrupt.hpp"

namespace platform {

namespace {

std::atomic<void (*)()> g_cleanup{nullptr};
std::mutex g_first;  // held by the first interrupt until the process ends

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  g_first.lock();
  if (void (*cleanup)() = g_cleanup.load()) {
    cleanup();
  }
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void on_interrupt(void (*cleanup)()) {
  g_cleanup = cleanup;
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
}

}  // namespace platform
