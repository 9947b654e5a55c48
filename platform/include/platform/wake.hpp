#pragma once

// A doorbell per directory: one listener sleeps in the kernel until some
// other process rings. A ring made while nobody listens is dropped (the
// ringer's data must already be where the listener looks when it starts), a
// ring made while the listener is busy is kept until its next wait, and many
// rings may fold into one wake-up. The listener must arm before it first looks
// at the data it guards, so that no ring between its look and its wait is lost.
//
// POSIX: a FIFO named "wake" inside the directory (mode 0600). The listener
// opens it for reading (non-blocking) and also for writing itself, so it
// never sees end-of-file, and sleeps in poll(2) without a timeout. A ringer
// opens it write-only and non-blocking (ENXIO: nobody listens) and writes one
// byte. Win32: a named auto-reset event whose name is derived from the
// directory's absolute path.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace platform {

class WakeListener {
 public:
  // Creates the doorbell of `dir` (an existing directory) if needed and starts
  // listening on it. One listener per directory at a time.
  static Result<WakeListener> arm(const std::filesystem::path& dir);

  WakeListener(WakeListener&& other) noexcept;
  WakeListener& operator=(WakeListener&& other) noexcept;
  WakeListener(const WakeListener&) = delete;
  WakeListener& operator=(const WakeListener&) = delete;
  ~WakeListener();

  // Blocks until at least one ring has arrived since the last drain(), or
  // until `limit` has passed when one is given (none: no time limit). May
  // return early (a spurious wake-up); callers recheck their data after every
  // return, and a passed limit is just such a return.
  Status wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Forgets every ring received so far. Call after wait() returns and before
  // looking at the data.
  void drain();

 private:
  WakeListener() = default;
  std::intptr_t read_handle_ = -1;
  std::intptr_t write_handle_ = -1;
};

// Rings the doorbell of `dir`. Succeeds without effect when nobody listens
// or the directory has no doorbell.
Status ring(const std::filesystem::path& dir);

}  // namespace platform
