#pragma once

// Starting the watchdog (leftovers_watchdog_win32.cpp), with the parts of
// process_win32.cpp that start any child.

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace platform::detail {

// Closes a handle when it goes out of scope unless released.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) {
      CloseHandle(h_);
    }
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A new anonymous pipe; both ends non-inheritable.
Status make_pipe(OwnedHandle& read_end, OwnedHandle& write_end);

// An inheritable duplicate of `h`, for a child only.
Result<OwnedHandle> inheritable_copy(HANDLE h);

// Starts `cmd` (its standard streams as given) outside the job of tracked
// children, with no console, and outside any job this process is in where
// that job allows it: a process that outlives this one, however this one
// ends. It inherits `handles` (each inheritable) besides its streams, and
// nothing else. Returns its process handle, which the caller closes.
Result<HANDLE> spawn_detached(const Command& cmd, const std::vector<HANDLE>& handles);

}  // namespace platform::detail
